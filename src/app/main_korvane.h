#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <memory>

#include "app/app_settings.h"
#include "app/batch_run.h"
#include "app/demo_launcher.h"
#include "app/kept_table.h"
#include "app/selected_lessons.h"
#include "app/transfer_rate.h"
#include "download/dialogs.h"
#include "download/down_m3u8.h"
#include "net/transfer.h"
#include "site/catalogue.h"
#include "site/html.h"
#include "site/page_fetch.h"
#include "ui/two.h"
#include "ui/ui_mainwindow.h"

class QItemSelection;
class QPoint;
class QPushButton;
class QTableWidgetItem;
class QTimer;

class MainKorvane : public QMainWindow, public Ui_MainWindow {
    Q_OBJECT

public:
    static const net::Headers header;

    explicit MainKorvane(QWidget *parent = nullptr);
    ~MainKorvane() override;

    void btn_monitor(void (MainKorvane::*slot)());
    void table_clicked(QTableWidgetItem *item);
    QString title_format(const QString &href, const QString &title) const;
    void unselect(const QStringList &tags);
    // Any HTTP status is read as a page; *status gets it when given.
    std::unique_ptr<site::HtmlDocument> get_html(const QString &url, long *status = nullptr);
    void get_subject(int index, const QString &url, bool flag);
    void set_save_path();
    void download();
    void subject_iterator(int rows, int column, const QVector<QPair<QString, QString>> &lessons);
    void btn_signal();
    void down_subject(const QString &lesson_name, const QString &lesson_path);
    // The grade, week and subject a row is filed under.
    struct RowNames {
        QString grade;
        QString week;
        QString subject;
    };
    // What makes a lesson a repeat: its name (a click in a picker), or its page on its site
    // (many lessons at once).
    enum class Repeat { same_name, same_page };
    // The usual add under these names; false for a lesson already selected.
    bool add_row(const QString &lesson_name, const QString &lesson_path, const RowNames &names,
                 Repeat repeat = Repeat::same_name);
    // Adds each lesson as add_row does and says in the status line what came of it, which
    // it also answers.
    // Thousands at once leave the window its turn every few milliseconds, with a link in the
    // status line that stops the add.
    QString add_lessons(const QVector<QPair<QString, QString>> lessons, const RowNames names);
    // Every lesson of the chosen week's subject, as its picker would list them.
    void add_subject_lessons(QPushButton *button);
    // Every lesson of every subject of the week list's item index; a week other than the
    // chosen one is read from the site first.
    void add_week_lessons(int index);
    // Whether lessons are being added many at a time now.
    bool adding_lessons() const { return adding_week >= 0; }
    void clear_table();
    void delete_slot();
    void btn_signal_slot();
    // The guards a subject button keeps: a grade and a week chosen, no page on its way.
    bool subject_can_open();
    void select_week(int index, bool flag = false);
    void radio_clicked();

    // The start value of the download folder on this system.
    static QString default_download_path();
    // A folder as the user reads it: native separators, the home folder as "~".
    static QString display_path(const QString &path);
    // Lesson id: the last "/" piece of the lesson page path without ".html".
    static QString lesson_id(const QString &path);

    // From now on keeps the rows not yet downloaded in file, after restoring those it holds;
    // they come back once the event loop runs, a slice at a time.
    void keep_rows(const QString &file);
    // Whether the kept rows are still on their way into the table.
    bool restoring_rows() const { return restoring; }
    // Tables with more rows than this have delete buttons only near the view.
    static int all_buttons_limit;
    // Writes the kept rows now and waits for the disk (the exit does it too).
    void write_kept_rows();
    // The kept table's file and writer, for the benchmark; null before keep_rows.
    const KeptTable *kept_table() const { return kept.get(); }
    // Starts a batch over the restored rows, once they are all back (the status line's
    // "继续下载", and --continue).
    void continue_kept();

    // Tests answer the dialogs through this; the window keeps ownership of its own.
    void set_dialogs(Dialogs *replacement);
    // Tests keep their settings in a file of their own; the window keeps ownership of its own.
    void set_settings(AppSettings *replacement) { settings_in_use = replacement; }
    // Starts the demo site when a page on its address finds nothing there.
    DemoLauncher &demo_site() { return *demo; }
    bool batch_running() const { return running; }
    void set_progress_announce_interval(qint64 ms) { progress_announce_ms = ms; }
    // Converts the MPEG-TS lessons the last batch saved to MP4 (the summary line's link).
    void convert_saved();
    // Runs the failed lessons of the last batch again, as a batch of their own (the summary
    // line's link).
    void retry_failed();
    bool converting() const { return converting_now; }
    // A later start of the program in this desktop session: its course site (a valid base
    // address) and auto-convert value ("on", "off"; empty for none) are taken, and the window
    // comes to the front. *said is for that start's console; false when something was refused.
    bool take_second_start(const QString &site_address, const QString &mp4, QString *said);
    // The same, and with go_on a batch over the kept rows starts soon after (--continue).
    bool take_second_start(const QString &site_address, const QString &mp4, bool go_on,
                           QString *said);
    void bring_to_front();

    // Whether a grade or week page is on its way (clicks that depend on it are refused meanwhile,
    // with a notice in the status line).
    bool page_busy() const { return navigating; }

protected:
    void closeEvent(QCloseEvent *event) override;

public:
    QString week_name;
    int grade_id = 0;
    QString grade_name;
    QString subject_name;
    site::Catalogue subject;
    SelectedLessons dict_subject;
    QString download_path;
    QString select_path;
    int combox_index = 0;
    std::unique_ptr<two> t;
    std::unique_ptr<DownM3u8> d;

private:
    // The rows not yet downloaded changed: the kept table is written soon.
    void save_rows();
    KeptSnapshot kept_snapshot() const;
    void take_kept_rows(const UnfinishedRows::Reading &reading);
    void restore_slice();
    void finish_restore();
    void end_restore(const QString &notice);
    // The rows not yet back are given up (the table was cleared).
    void stop_restoring();
    // Adds the lesson's row to the table and the lesson to dict_subject; its serial.
    quint64 put_row(SelectedLesson lesson);
    // A kept row back in the table; 0 when its page or file is there already.
    quint64 put_kept_row(const KeptRow &row);
    // The rows' delete buttons: in every row of a small table, near the view in a large one.
    void wire_row_buttons();
    void row_put(int row);
    void make_row_button(int row);
    void sync_row_buttons();
    static quint64 button_serial(const QObject *button);
    QTimer *button_sync = nullptr;
    QVector<QPointer<QPushButton>> live_buttons;
    std::unique_ptr<KeptTable> kept;
    QSet<quint64> finished_rows;  // serials of rows downloaded or found downloaded
    // Serials of rows downloaded whose whole-lesson check found a fault: what it found.
    QHash<quint64, QString> incomplete_rows;
    // Rows of the next batch fetched again without the already-downloaded question.
    QSet<quint64> fetch_again;
    struct Restore {
        QString folder;
        QVector<KeptRow> rows;
        int next = 0;  // the first row not yet back
        int restored = 0;
        struct Incomplete {
            quint64 serial;
            QString why;
        };
        QVector<Incomplete> incomplete;
        QString notice;  // the status line while it tells of the restore
    } restore;
    bool restoring = false;
    bool continue_wanted = false;

    struct GradeState {
        int grade_id = 0;
        QString grade_name;
        int combox_index = 0;
        QString week_name;
    };

    // True when the user gave another site address there, so the page is worth another try.
    bool show_page_failure(const site::PageError &error, const QString &url);
    bool change_site();
    enum class SiteUse { in_force, saved_for_later, not_saved };
    // Saves a base address and reads the site there from now on, unless KORVANE_BASE_URL wins.
    // note: a word on what of the typed address was left out, told with the rest.
    SiteUse use_site(const QString &base, QString *said, const QString &note = QString());
    // The status line's "更改课程网站…".
    void change_site_from_link();
    // The grade shown is read again, from the site now in force.
    void read_new_site();
    AppSettings &settings();
    // The url to fetch: the demo site is checked at its address first, and started (on another
    // port when something else holds its own) when it is not there.
    QString use_demo_site(const QString &url);
    void show_demo_notice(const QString &text);
    // Says so in the status line when the site in force is the bundled demo site.
    void show_site_in_use();
    // The status line: plain text, shortened to what the line can show. Progress is
    // announced to assistive tools at most every 30 s (tests shorten it), anything else at once.
    void set_status(const QString &text, bool progress = false);
    void announce_status(bool progress = false);
    void announce_failure(const QString &lesson_name, const QString &reason);
    // The status line with a link at its end; the link's text is shortened when needed.
    // Links after it, (address, text) each, in order.
    void set_status_link(const QString &text, const QString &href, const QString &link_text,
                         const QVector<QPair<QString, QString>> &tails = {});
    void open_link(const QString &link);
    void ask_stop();
    void restore_grade(const GradeState &state);
    void refuse_during_load();
    void check_grade_button(int id);
    // A grade checked without a click (an assistive tool's Toggle) is chosen as a click does.
    void grade_toggled(int id, bool checked);
    // An assistive tool picks a week by selecting its item while the list is closed.
    void week_item_selected(const QItemSelection &selected);
    void sync_week_selection();
    std::unique_ptr<site::HtmlDocument> get_navigation_page(const QString &url);
    // Serials of entries added whose rows are not yet in the table: placed together, in order.
    QVector<quint64> pending_rows;
    bool defer_rows = false;  // while adding many at once: rows wait for place_rows
    void place_rows();
    // The row of a selected lesson's serial; -1 for none.
    int row_of_lesson(quint64 serial) const;
    quint64 row_serial(int row) const;
    // A batch over these lessons (a copy: later changes wait for the next batch).
    void run_batch(QObject *obj, const QVector<SelectedLesson> lessons);

    // What a picker of a subject button shows: headings and lessons, column by column.
    struct PickerColumns {
        QStringList headings;
        QVector<QVector<QPair<QString, QString>>> lessons;
    };
    QString subject_tag(const QPushButton *button) const;
    QString subject_display_name(const QPushButton *button) const;
    PickerColumns picker_columns(const site::Catalogue &catalogue, const QPushButton *button) const;
    // The context menus that add many lessons at once.
    void wire_add_menus();
    void subject_menu(QPushButton *button, const QPoint &global);
    void week_menu(int index, const QPoint &global);
    // Every lesson of every subject button's entry in a catalogue, subject by subject.
    struct Added;
    void add_catalogue(const site::Catalogue &catalogue, const QString &grade, const QString &week,
                       Added &count);
    // The weeks' lessons, each week's page read in turn (the chosen week's from memory).
    void add_weeks(const QVector<int> &weeks);
    struct Added {
        int added = 0;
        int repeated = 0;
        int of = 0;  // how many are to be added, where that is known
    };
    void add_counted(const QString &lesson_name, const QString &lesson_path, const RowNames &names,
                     Added &count);
    QString report_added(const Added &count);
    void stop_adding();
    int adding_week = -1;  // while adding: the week page on its way (0: none)
    bool adding_stopped = false;
    QElapsedTimer adding_clock;  // since the window last had its turn while adding
    class Adding;
    // The picker belongs to the grade and week it was opened for: it closes when they change.
    void close_picker();
    RowNames picker_names;  // what the picker in t was opened for

    // What the window shows about a running or finished batch.
    enum class RowOutcome { downloaded, skipped, failed, incomplete, not_reached, not_converted };
    void show_progress(quint64 serial, int position, int count, int segment, int segments,
                       qint64 bytes);
    // Takes the bytes that have arrived by now into the speed, and shows it.
    void sample_speed();
    void show_lesson_status();
    void mark_fetching(quint64 serial, bool fetching);
    void mark_row(quint64 serial, RowOutcome outcome, const QString &reason = {});
    // What assistive tools hear about a row: its outcome, or its progress while fetched.
    void describe_row(int row, const QString &state);
    // A saved lesson whose file the summary's link can still convert.
    struct SavedTs {
        quint64 serial = 0;
        QString root;
        QString folder;
        QString file;
        bool operator==(const SavedTs &o) const
        {
            return serial == o.serial && root == o.root && folder == o.folder && file == o.file;
        }
    };
    void note_saved(quint64 serial, const QString &root, BatchRun::Tally &tally);
    // A lesson skipped as downloaded before: when its file is there, the link converts it
    // too. True when the file is there.
    bool note_on_disk(const SelectedLesson &lesson, const QString &root);
    void show_convert_progress(quint64 serial, const QString &status, double done);
    void ask_auto_mp4(bool after_conversion);
    QVector<SavedTs> saved_ts;
    bool converting_now = false;
    bool stop_converting = false;
    void show_summary(const BatchRun::Tally &tally, const QString &root, const QStringList &folders);
    void show_stopped(const BatchRun::Tally &tally, int not_reached, const QString &root,
                      const QStringList &folders);
    // A lesson's first status line; for the batch's first lesson (root given) with the folder
    // it writes to, and how to use a different one typed into the field.
    void show_opening(const QString &lead, const QString &root);
    // Answers the folder named.
    QString set_status_folder(const QString &text, const QString &root, const QStringList &folders,
                              const QVector<QPair<QString, QString>> &tails = {});
    // The lessons of the last batch that failed, for its summary's link.
    QVector<SelectedLesson> failed_lessons;

    std::unique_ptr<Dialogs> own_dialogs;
    Dialogs *dialogs = nullptr;
    std::unique_ptr<AppSettings> own_settings;
    AppSettings *settings_in_use = nullptr;
    std::unique_ptr<DemoLauncher> demo;
    bool demo_failed = false;
    GradeState before_click;
    bool running = false;
    bool asking_stop = false;
    bool navigating = false;
    int navigating_combo_index = 0;  // what the week list shows while its page comes
    QString load_notice_shown;       // the status line's text while it says a page is loading
    QString status_before_load;
    QElapsedTimer progress_clock;
    QElapsedTimer announce_clock;  // since progress was last announced
    qint64 progress_announce_ms = 30000;
    int pending_grade_toggle = 0;
    bool setting_grade = false;
    bool syncing_week = false;
    // The batch running now, for its life; what it has done so far is shown from there.
    friend class BatchRun;
    std::unique_ptr<BatchRun> batch;
    QTimer *speed_clock = nullptr;
};
