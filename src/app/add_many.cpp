// Many lessons at once: a whole subject of the chosen week, or a whole week, from the
// context menus of the subject buttons and of the week list.
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QMenu>
#include <QPushButton>

#include "app/main_korvane.h"
#include "app/texts.h"
#include "net/transfer.h"
#include "site/course_site.h"
#include "ui/two.h"

namespace {

bool review_grade(int grade_id) { return grade_id == 10 || grade_id == 12; }

// Rows are added in slices of about this long; the window has its turn after each.
constexpr qint64 add_slice_ms = 20;
// Rows go into the table this many at a time: each time it grows, it lays out all its rows.
constexpr int rows_placed_together = 100;

const QString busy_adding = QStringLiteral("正在添加课程：添加完成或停止后再试。");

}  // namespace

void MainKorvane::wire_add_menus()
{
    for (QPushButton *b : {btn_yw, btn_sx, btn_en, btn_df, btn_kx, btn_wl, btn_hx, btn_sw, btn_ls,
                           btn_dl, btn_ms, btn_ty, btn_yy}) {
        b->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(b, &QWidget::customContextMenuRequested, this,
                [this, b](const QPoint &at) { subject_menu(b, b->mapToGlobal(at)); });
    }
    combox_date->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(combox_date, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        week_menu(combox_date->currentIndex(), combox_date->mapToGlobal(at));
    });
    // In the open list, the week under the pointer.
    QAbstractItemView *list = combox_date->view();
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint &at) {
        const int index = list->indexAt(at).row();
        if (index < 0) return;
        const QPoint global = list->viewport()->mapToGlobal(at);
        combox_date->hidePopup();
        week_menu(index, global);
    });
}

void MainKorvane::subject_menu(QPushButton *button, const QPoint &global)
{
    const QString week = week_name == week_placeholder ? QString() : week_name;
    const QString text =
        week.isEmpty() ? QStringLiteral("添加全部%1课程") : QStringLiteral("添加本周全部%1课程");
    QMenu menu(this);
    menu.addAction(text.arg(subject_display_name(button)), this,
                   [this, button] { add_subject_lessons(button); });
    menu.exec(global);
}

void MainKorvane::week_menu(int index, const QPoint &global)
{
    // Item 0 is the placeholder, except for the review grades, whose lessons come with
    // the grade page.
    const bool has_lessons = index > 0 || (index == 0 && review_grade(grade_id));
    const QString text =
        index > 0 ? QStringLiteral("添加“%1”的全部课程").arg(combox_date->itemText(index).trimmed())
                  : QStringLiteral("添加全部课程");
    QMenu menu(this);
    QAction *add = menu.addAction(text, this, [this, index] { add_week_lessons(index); });
    add->setEnabled(has_lessons && grade_id > 0);
    // A whole term: every week's page in turn.
    const int weeks = combox_date->count() - 1;
    if (weeks > 1 && grade_id > 0) {
        menu.addAction(QStringLiteral("添加所有 %1 周的全部课程").arg(weeks), this, [this, weeks] {
            QVector<int> all;
            for (int i = 1; i <= weeks; ++i) all << i;
            add_weeks(all);
        });
    }
    menu.exec(global);
}

// While lessons are added many at a time; whatever ends the add ends this too.
class MainKorvane::Adding {
public:
    explicit Adding(MainKorvane &w) : w(w)
    {
        w.adding_week = 0;
        w.adding_stopped = false;
        w.adding_clock.start();
        w.defer_rows = true;
    }
    ~Adding()
    {
        w.defer_rows = false;
        w.place_rows();
        w.adding_week = -1;
        w.adding_clock.invalidate();
    }
    Adding(const Adding &) = delete;
    Adding &operator=(const Adding &) = delete;

private:
    MainKorvane &w;
};

QString MainKorvane::add_lessons(const QVector<QPair<QString, QString>> lessons,
                                 const RowNames names)
{
    // Taken by value: a picker closed while the window has its turn takes its lessons along.
    if (adding_lessons()) {
        set_status(busy_adding);
        return busy_adding;
    }
    const Adding adding(*this);
    Added count;
    count.of = int(lessons.size());
    for (const auto &lesson : lessons) {
        if (adding_stopped) break;
        add_counted(lesson.first, lesson.second, names, count);
    }
    QString text = report_added(count);
    if (adding_stopped) {
        text = QStringLiteral("已停止添加：") + text;
        set_status(text);
    }
    return text;
}

void MainKorvane::add_counted(const QString &lesson_name, const QString &lesson_path,
                              const RowNames &names, Added &count)
{
    if (add_row(lesson_name, lesson_path, names, Repeat::same_page))
        ++count.added;
    else
        ++count.repeated;
    // Thousands of rows at once: the window has its turn every slice, the stop link with it.
    if (pending_rows.size() >= rows_placed_together) place_rows();
    if (adding_clock.isValid() && adding_clock.elapsed() >= add_slice_ms) {
        QString progress = QStringLiteral("正在添加课程（已添加 %1 个").arg(count.added);
        if (count.of > 0) progress += QStringLiteral("，共 %1 个").arg(count.of);
        set_status_link(progress + QStringLiteral("）… "), stop_adding_link,
                        QStringLiteral("停止"));
        place_rows();
        QCoreApplication::processEvents();
        adding_clock.start();
    }
}

QString MainKorvane::report_added(const Added &count)
{
    // One notice for all the repeats, where a click on each would have had its own.
    QString text = QStringLiteral("已添加 %1 个课程。").arg(count.added);
    if (count.repeated > 0) text += QStringLiteral("%1 个已在列表中。").arg(count.repeated);
    set_status(text);
    return text;
}

void MainKorvane::add_subject_lessons(QPushButton *button)
{
    // The guard of the button itself.
    if (!subject_can_open()) return;
    const QString week = week_name == week_placeholder ? QString() : week_name;
    const QString name = subject_display_name(button);
    const PickerColumns cols = picker_columns(subject, button);
    QVector<QPair<QString, QString>> lessons;
    for (int c = 0; c < cols.lessons.size(); ++c)
        for (const auto &lesson : cols.lessons[c])
            lessons.append({two::lesson_name(cols.headings.value(c), lesson.first), lesson.second});
    if (lessons.isEmpty()) {
        dialogs->information(this, tip_title, QStringLiteral("暂无“%1”的课程可选。").arg(name));
        return;
    }
    add_lessons(lessons, {grade_name, week, name});
}

void MainKorvane::add_catalogue(const site::Catalogue &catalogue, const QString &grade,
                                const QString &week, Added &count)
{
    for (QPushButton *button : {btn_yw, btn_sx, btn_en, btn_df, btn_kx, btn_wl, btn_hx, btn_sw,
                                btn_ls, btn_dl, btn_ms, btn_ty, btn_yy}) {
        const PickerColumns cols = picker_columns(catalogue, button);
        const RowNames names{grade, week, subject_display_name(button)};
        for (int c = 0; c < cols.lessons.size(); ++c)
            for (const auto &lesson : cols.lessons[c]) {
                if (adding_stopped) return;
                add_counted(two::lesson_name(cols.headings.value(c), lesson.first), lesson.second,
                            names, count);
            }
    }
}

void MainKorvane::add_week_lessons(int index) { add_weeks({index}); }

void MainKorvane::add_weeks(const QVector<int> &weeks)
{
    if (navigating) {
        refuse_during_load();
        return;
    }
    if (grade_id <= 0) return;
    if (adding_lessons()) {
        set_status(busy_adding);
        return;
    }
    const Adding adding(*this);
    // The window has its turn while rows are added: what it is asked for now is kept, whatever
    // is chosen meanwhile.
    const int grade = grade_id;
    const QString grade_text = grade_name;
    const int chosen_week = combox_index;
    const QString chosen_name = week_name;
    const site::Catalogue chosen = subject;
    QStringList week_texts;
    for (int i = 0; i < combox_date->count(); ++i) week_texts << combox_date->itemText(i);
    Added count;
    QStringList unread;
    for (int n = 0; n < weeks.size() && !adding_stopped; ++n) {
        const int index = weeks[n];
        if (index < 0 || index >= week_texts.size()) continue;
        if (index == chosen_week && (index > 0 || review_grade(grade))) {
            // The chosen week's catalogue is the one in memory, as its pickers read it.
            add_catalogue(chosen, grade_text, index > 0 ? chosen_name : QString(), count);
            continue;
        }
        if (index == 0) continue;
        const QString week = week_texts[index];
        const QString url = site::base_url() + site::page_path(grade, index);
        adding_week = index;
        place_rows();  // the window has its turn while the page comes
        QString progress = QStringLiteral("正在读取“%1”的课程").arg(week.trimmed());
        if (weeks.size() > 1)
            progress += QStringLiteral("（第 %1/%2 周，已添加 %3 个）")
                            .arg(n + 1)
                            .arg(weeks.size())
                            .arg(count.added);
        set_status_link(progress + QStringLiteral("… "), stop_adding_link, QStringLiteral("停止"));
        site::CatalogueReading reading;
        try {
            reading = site::read_week_page(*get_navigation_page(url));
        } catch (const site::PageError &e) {
            if (adding_stopped || e.cancelled()) break;
            if (weeks.size() == 1) {
                set_status(QString());
                show_page_failure(e, url);
                return;
            }
            // One week out of reach does not hold up the others.
            unread << week.trimmed();
            continue;
        }
        if (adding_stopped) break;
        add_catalogue(reading.catalogue, grade_text, week, count);
    }
    QString text = report_added(count);
    if (adding_stopped) text = QStringLiteral("已停止添加：") + text;
    if (!unread.isEmpty())
        text += QStringLiteral("未能读取：%1。").arg(unread.join(QStringLiteral("、")));
    set_status(text);
}

void MainKorvane::stop_adding()
{
    if (adding_week < 0) return;
    adding_stopped = true;
    // A batch's own pages go on; without one, the week page need not be waited for.
    if (!running) net::cancel_page_fetches();
}
