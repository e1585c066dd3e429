#include <QDir>
#include <QTableWidget>

#include "app/main_korvane.h"
#include "app/unfinished_rows.h"

void MainKorvane::keep_rows(const QString &file)
{
    rows_file.clear();  // nothing is written while the kept rows come back
    const UnfinishedRows kept = UnfinishedRows::load(file);
    const QString folder = kept.folder.isEmpty() ? download_path : kept.folder;
    int restored = 0;
    for (const KeptRow &row : kept.rows) {
        // Finished after the file was last written (the run ended in between): not again.
        if (recorded_as_finished(folder, row)) continue;
        // Kept rows may share a lesson name, as rows added many at once do.
        if (add_row(row.lesson, row.path, RowNames{row.grade, row.week, row.subject},
                    Repeat::same_page))
            ++restored;
    }
    if (restored > 0 && !kept.folder.isEmpty() && kept.folder != download_path) {
        download_path = kept.folder;
        le_dz->setText(QDir::toNativeSeparators(download_path));
    }
    rows_file = file;
    save_rows();
    if (restored > 0) set_status(QStringLiteral("已恢复上次未完成的 %1 个课程").arg(restored));
}

void MainKorvane::save_rows()
{
    if (rows_file.isEmpty()) return;
    UnfinishedRows kept;
    kept.folder = download_path;
    for (const SelectedLesson &lesson : dict_subject.lessons()) {
        if (finished_rows.contains(lesson.serial)) continue;
        const int row = row_of_lesson(lesson.serial);
        const auto cell = [this, row](int column) {
            const QTableWidgetItem *item = row >= 0 ? tableWidget->item(row, column) : nullptr;
            return item ? item->text() : QString();
        };
        kept.rows << KeptRow{lesson.grade,    cell(2),     cell(3),
                             lesson.name,     lesson.path, lesson_id(lesson.path),
                             lesson.file_name};
    }
    // A file that cannot be written costs the next start its table, nothing now.
    kept.save(rows_file);
}
