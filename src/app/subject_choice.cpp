#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>

#include "app/main_korvane.h"
#include "app/texts.h"

void MainKorvane::btn_monitor(void (MainKorvane::*slot)())
{
    for (QPushButton *b : {btn_yw, btn_sx, btn_en, btn_df, btn_kx, btn_wl, btn_hx, btn_sw, btn_ls,
                           btn_dl, btn_ms, btn_ty, btn_yy})
        connect(b, &QPushButton::clicked, this, slot);
}

bool MainKorvane::subject_can_open()
{
    // The catalogue is about to be replaced by the page on its way.
    if (navigating) {
        refuse_during_load();
        return false;
    }
    if (grade_id <= 0) {
        dialogs->information(this, tip_title, QStringLiteral("前先选择年级。"));
        return false;
    }
    if (combox_index > 0 || (combox_index == 0 && (grade_id == 10 || grade_id == 12))) return true;
    dialogs->information(this, tip_title, QStringLiteral("前先选择日期。"));
    return false;
}

void MainKorvane::btn_signal_slot()
{
    if (subject_can_open()) btn_signal();
}

QString MainKorvane::subject_tag(const QPushButton *button) const
{
    const QVector<QPair<QPushButton *, QString>> tags = {
        {btn_yw, QStringLiteral("yuwen1")},
        {btn_sx, QStringLiteral("shuxue1")},
        {btn_en, grade_id > 6 ? QStringLiteral("yingyu1") : QStringLiteral("yingyux1")},
        {btn_df, grade_id > 10 ? QStringLiteral("zhengzhi1") : QStringLiteral("daode1")},
        {btn_yy, QStringLiteral("yinyue1")},
        {btn_wl, QStringLiteral("wuli1")},
        {btn_hx, QStringLiteral("huaxue1")},
        {btn_ms, QStringLiteral("meishu1")},
        {btn_sw, QStringLiteral("shengwu1")},
        {btn_ls, QStringLiteral("lishi1")},
        {btn_dl, QStringLiteral("dili1")},
        {btn_ty, QStringLiteral("tiyu1")},
        {btn_kx, QStringLiteral("kexue1")},
    };
    for (const auto &entry : tags)
        if (entry.first == button) return entry.second;
    return QString();
}

QString MainKorvane::subject_display_name(const QPushButton *button) const
{
    const QString caption = button->text();
    if (caption == QStringLiteral("道法"))
        return grade_id < 11 ? QStringLiteral("道德与法治") : QStringLiteral("思想政治");
    return caption;
}

MainKorvane::PickerColumns MainKorvane::picker_columns(const site::Catalogue &catalogue,
                                                       const QPushButton *button) const
{
    PickerColumns cols;
    const site::CatalogueEntry *found = catalogue.find(subject_tag(button));
    if (!found) return cols;
    if (const auto *list = std::get_if<site::LessonList>(found)) {
        cols.headings = QStringList(list->type);
        cols.lessons = {list->lessons};
        const site::CatalogueEntry *second = catalogue.find(QStringLiteral("yingyux3"));
        const auto *second_list = second ? std::get_if<site::LessonList>(second) : nullptr;
        // Grades 3 to 6 learn English from one of two starting grades.
        if (grade_id > 2 && grade_id < 7 && button == btn_en && second_list) {
            cols.headings =
                QStringList({QStringLiteral("一年级起点"), QStringLiteral("三年级起点")});
            cols.lessons.append(second_list->lessons);
        }
    } else {
        const auto &sequence = std::get<site::LessonSequence>(*found);
        for (int i = 0; i < sequence.size() && i < 2; ++i) {
            cols.headings.append(sequence[i].type);
            cols.lessons.append(sequence[i].lessons);
        }
    }
    return cols;
}

void MainKorvane::btn_signal()
{
    auto *button = qobject_cast<QPushButton *>(sender());
    if (!button) return;
    subject_name = subject_display_name(button);

    QString title;
    if (week_name.isEmpty() || week_name == week_placeholder) {
        week_name = QString();
        title = grade_name + "-" + subject_name;
    } else {
        title = grade_name + "-" + week_name + "-" + subject_name;
    }

    const PickerColumns cols = picker_columns(subject, button);
    if (cols.lessons.isEmpty()) {
        dialogs->information(this, tip_title,
                             QStringLiteral("暂无“%1”的课程可选。").arg(subject_name));
        return;
    }

    int rows = 0;
    for (const auto &column : cols.lessons) rows = qMax(rows, column.size());
    const int columns = cols.lessons.size();
    t = std::make_unique<two>(rows, columns, columns * 300, (rows + 2) * 35, title);
    picker_names = {grade_name, week_name, subject_name};
    t->tableWidget->setHorizontalHeaderLabels(cols.headings);
    for (int c = 0; c < columns; ++c) subject_iterator(rows, c, cols.lessons[c]);
    connect(t.get(), &two::select_signal, this, &MainKorvane::down_subject);
    connect(t.get(), &two::select_all_signal, this,
            [this](const QVector<QPair<QString, QString>> &lessons) {
                const QString said = add_lessons(lessons, picker_names);
                if (t) t->statusbar->showMessage(QStringLiteral("  ") + said);
            });
    t->place_beside(this);
    t->show();
}

void MainKorvane::subject_iterator(int rows, int column,
                                   const QVector<QPair<QString, QString>> &lessons)
{
    for (int i = 0; i < rows && i < lessons.size(); ++i)
        t->tableWidget->setItem(i, column, two::make_cell(lessons[i].first, lessons[i].second));
}
