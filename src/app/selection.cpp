#include "app/main_korvane.h"
#include "app/texts.h"

#include "download/console.h"
#include "site/course_site.h"
#include "ui/accessibility.h"
#include "ui/keyboard_focus.h"

#include <QPushButton>
#include <QTableWidget>

namespace {

QTableWidgetItem *centred(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

}  // namespace

void MainKorvane::down_subject(const QString &lesson_name, const QString &lesson_path)
{
    // A lesson from the picker is filed under the names the picker was opened for, whatever
    // the window has moved on to since.
    const bool from_picker = t && sender() == t.get();
    const bool added =
        add_row(lesson_name, lesson_path,
                from_picker ? picker_names : RowNames{grade_name, week_name, subject_name});
    if (!from_picker) return;
    const QString said =
        added ? QStringLiteral("已添加：%1").arg(lesson_name) : QStringLiteral("重复添加");
    t->statusbar->showMessage(QStringLiteral("  ") + said);
    accessibility::notify(t->statusbar, said);
}

bool MainKorvane::add_row(const QString &lesson_name, const QString &lesson_path,
                          const RowNames &names, Repeat repeat)
{
    const QString file_name =
        names.grade + "-" + names.week + "-" + names.subject + "-" + lesson_name;
    const QString site_now = site::base_url();
    // A click goes by the lesson name alone; many at once go by the page, so the same title
    // of another week is a lesson of its own. A row that would write the same file is a
    // repeat either way.
    const bool repeated = repeat == Repeat::same_name
                              ? dict_subject.contains(lesson_name)
                              : dict_subject.contains_page(site_now, lesson_path) ||
                                    dict_subject.contains_file(file_name);
    if (repeated) {
        console_line(QStringLiteral("重复添加。"));
        return false;
    }
    SelectedLesson lesson;
    lesson.name = lesson_name;
    lesson.path = lesson_path;
    lesson.file_name = file_name;
    lesson.grade = names.grade;
    lesson.week = names.week;
    lesson.subject = names.subject;
    // Its page is on the site it was chosen from, whatever site is chosen later.
    lesson.site = site_now;
    put_row(std::move(lesson));
    return true;
}

quint64 MainKorvane::put_row(SelectedLesson lesson)
{
    const quint64 serial = dict_subject.add(std::move(lesson));
    pending_rows << serial;
    // Many at once come into the table a slice at a time: each time it grows, it lays out
    // its rows again.
    if (!defer_rows) place_rows();
    return serial;
}

void MainKorvane::place_rows()
{
    QVector<const SelectedLesson *> lessons;
    for (const quint64 serial : qAsConst(pending_rows))
        if (const SelectedLesson *lesson = dict_subject.find(serial)) lessons << lesson;
    pending_rows.clear();
    if (lessons.isEmpty()) return;
    const int first = tableWidget->rowCount();
    tableWidget->setRowCount(first + lessons.size());
    for (int i = 0; i < lessons.size(); ++i) {
        const SelectedLesson &lesson = *lessons[i];
        const int row = first + i;
        tableWidget->setItem(row, 1, centred(lesson.grade));
        tableWidget->setItem(row, 2, centred(lesson.week));
        tableWidget->setItem(row, 3, centred(lesson.subject));
        QTableWidgetItem *name_item = centred(lesson.name);
        // The row keeps its name and its entry apart from what the cell shows.
        name_item->setData(Qt::UserRole, lesson.name);
        name_item->setData(serial_role, lesson.serial);
        tableWidget->setItem(row, 4, name_item);
        row_put(row);
    }
    save_rows();
}

quint64 MainKorvane::row_serial(int row) const
{
    const QTableWidgetItem *item = tableWidget->item(row, 4);
    return item ? item->data(serial_role).toULongLong() : 0;
}

int MainKorvane::row_of_lesson(quint64 serial) const
{
    // The rows stand in the order of dict_subject.
    const int at = dict_subject.position(serial);
    if (at < 0) return -1;
    if (row_serial(at) == serial) return at;
    for (int r = 0; r < tableWidget->rowCount(); ++r)
        if (row_serial(r) == serial) return r;
    return -1;
}

void MainKorvane::delete_slot()
{
    const quint64 serial = button_serial(sender());
    const int r = row_of_lesson(serial);
    if (serial == 0 || r < 0 || tableWidget->cellWidget(r, 0) != sender()) return;
    tableWidget->removeRow(r);
    dict_subject.remove(serial);
    save_rows();
    label->setText(welcome_text);
    label->setToolTip(QString());
    announce_status();
}

void MainKorvane::clear_table()
{
    if (tableWidget->rowCount() == 0)
        return;
    if (!dialogs->warning_yes_no(btn_qk, tip_title,
                                 QStringLiteral("将清空所选课程")))
        return;
    // What was still being added is cleared with the rest.
    stop_adding();
    pending_rows.clear();
    tableWidget->clearContents();
    tableWidget->setRowCount(0);
    label->setText(welcome_text);
    label->setToolTip(QString());
    announce_status();
    dict_subject.clear();
    // Rows still coming back from the last run are cleared with the rest.
    stop_restoring();
    save_rows();
}

void MainKorvane::table_clicked(QTableWidgetItem *item)
{
    if (!item)
        return;
    const SelectedLesson *lesson = dict_subject.find(row_serial(item->row()));
    if (!lesson)
        return;
    // Checked for the host, then shown as the page gives it: readable, not percent-encoded.
    const QString base = lesson->site.isEmpty() ? site::base_url() : lesson->site;
    if (!site::site_url(base, lesson->path)) {
        set_status(QStringLiteral("这个课程的地址不在课程网站上，不显示链接。"));
        return;
    }
    const QString escaped = (base + lesson->path).toHtmlEscaped();
    label->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(escaped));
    label->setToolTip(QString());
    announce_status();
}

void MainKorvane::set_save_path()
{
    select_path = le_dz->text();
    const QString start_value = default_download_path();
    QString start_folder = select_path;
    if (download_path == start_value || select_path.isEmpty()) {
#ifdef Q_OS_WIN
        start_folder =
            start_value == QLatin1String("D:") ? QStringLiteral("D:/") : start_value;
#else
        start_folder = start_value;
#endif
    }
    download_path = dialogs->existing_directory(btn_dz, QStringLiteral("浏览"), start_folder);
    if (download_path.isEmpty())
        download_path = select_path;
    // An empty folder would put the download tree at the file-system root.
    if (download_path.isEmpty()) {
        download_path = start_value;
        le_dz->clear();
        return;
    }
    le_dz->setText(download_path);
}
