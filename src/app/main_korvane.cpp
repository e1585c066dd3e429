#include "app/main_korvane.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTableWidgetItem>
#include <QTimer>
#include <QUrl>
#include <optional>

#include "app/download_folder.h"
#include "app/qt_dialogs.h"
#include "app/texts.h"
#include "base/download_error.h"
#include "download/console.h"
#include "site/course_site.h"
#include "site/page_fetch.h"
#include "ui/accessibility.h"
#include "ui/keyboard_focus.h"
#include "ui/progress_delegate.h"
#include "ui/status_line_accessible.h"

namespace {

const QStringList grade_names = {
    QStringLiteral("一年级"),   QStringLiteral("二年级"),   QStringLiteral("三年级"),
    QStringLiteral("四年级"),   QStringLiteral("五年级"),   QStringLiteral("六年级"),
    QStringLiteral("七年级"),   QStringLiteral("八年级"),   QStringLiteral("九年级"),
    QStringLiteral("中考复习"), QStringLiteral("高中课程"), QStringLiteral("高考复习"),
};

// Shows the busy cursor while a page is on its way.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

const net::Headers MainKorvane::header = site::page_headers();

MainKorvane::MainKorvane(QWidget *parent) : QMainWindow(parent)
{
    // Before the widgets exist: a widget's interface is made once, at the first question.
    accessibility::install();
    setupUi(this);
    own_dialogs = std::make_unique<QtDialogs>();
    dialogs = own_dialogs.get();
    demo = std::make_unique<DemoLauncher>();

    week_name = QString();
    grade_id = 0;
    grade_name = QString();
    subject_name = QString();
    subject = site::Catalogue();
    dict_subject = SelectedLessons();
    download_path = default_download_path();
    select_path = QString();

    combox_date->clear();
    combox_date->addItem(week_placeholder);

    // Everything shown there from site data is escaped, so the label can always take links.
    label->setTextFormat(Qt::RichText);
    // Cells are display only; every row is found again by the serial its lesson cell keeps.
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidget->setItemDelegateForColumn(4, new ProgressDelegate(tableWidget));
    // Links go through one place, which opens web pages and folders alike.
    label->setOpenExternalLinks(false);
    connect(label, &QLabel::linkActivated, this, &MainKorvane::open_link);
    status_line::install(label);
    keyboard_focus::one_stop_for_group(btn_group, radio_1);
    keyboard_focus::rows_by_arrows(tableWidget, 4, 0);
    keyboard_focus::links_by_keyboard(label, tableWidget);
#ifndef Q_OS_WIN
    // The placeholder speaks of drive D:, which this system has not.
    le_dz->setToolTip(QStringLiteral("默认保存到：") + display_path(download_path));
#endif

    connect(btn_group, &QButtonGroup::idToggled, this, &MainKorvane::grade_toggled);
    connect(btn_group, QOverload<QAbstractButton *>::of(&QButtonGroup::buttonClicked), this,
            [this] {
                pending_grade_toggle = 0;
                radio_clicked();
            });
    connect(combox_date, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) {
                select_week(index, false);
                sync_week_selection();
            });
    accessibility::speak_closed_choice(combox_date);
    connect(combox_date->view()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainKorvane::week_item_selected);
    btn_monitor(&MainKorvane::btn_signal_slot);
    connect(btn_qk, &QPushButton::clicked, this, &MainKorvane::clear_table);
    connect(btn_dz, &QPushButton::clicked, this, &MainKorvane::set_save_path);
    connect(btn_down, &QPushButton::clicked, this, &MainKorvane::download);
    connect(tableWidget, &QTableWidget::itemClicked, this, &MainKorvane::table_clicked);
    wire_add_menus();
    wire_row_buttons();
    show_site_in_use();
}

MainKorvane::~MainKorvane()
{
    // The rows still to download reach the disk before the window's state goes.
    write_kept_rows();
    kept.reset();
    if (!demo->running()) return;
    demo->stop();
    console_line(QStringLiteral("已停止自带的演示课程网站。"));
}

void MainKorvane::set_dialogs(Dialogs *replacement)
{
    dialogs = replacement ? replacement : own_dialogs.get();
}

QString MainKorvane::default_download_path()
{
#ifdef Q_OS_WIN
    // Looked at once: the drive answers for the whole run.
    static const QString start = download_folder::windows_start(
        download_folder::look_at_d(),
        QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), QDir::homePath());
    return start;
#else
    QString p = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (p.isEmpty()) p = QDir::homePath();
    return p;
#endif
}

QString MainKorvane::lesson_id(const QString &path)
{
    QString id = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    id.remove(QStringLiteral(".html"));
    return id;
}

QString MainKorvane::title_format(const QString &href, const QString &title) const
{
    return site::title_format(href, title);
}

std::unique_ptr<site::HtmlDocument> MainKorvane::get_html(const QString &url, long *status)
{
    BusyCursor busy;
    return site::fetch_page(use_demo_site(url), status);
}

QString MainKorvane::display_path(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    const QString home = QDir::cleanPath(QDir::homePath());
    QString shown = clean;
    if (clean == home)
        shown = QStringLiteral("~");
    else if (home != QLatin1String("/") && clean.startsWith(home + QLatin1Char('/')))
        shown = QStringLiteral("~") + clean.mid(home.size());
    return QDir::toNativeSeparators(shown);
}

void MainKorvane::set_status(const QString &text, bool progress)
{
    const int room = label->contentsRect().width();
    const QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, room);
    // A shortened line is there whole where the pointer rests on it.
    label->setToolTip(shown == text ? QString() : text);
    label->setText(shown.toHtmlEscaped());
    announce_status(progress);
}

void MainKorvane::announce_status(bool progress)
{
    if (progress) {
        if (announce_clock.isValid() && announce_clock.elapsed() < progress_announce_ms) return;
        announce_clock.start();
    }
    status_line::announce(label);
}

void MainKorvane::announce_failure(const QString &lesson_name, const QString &reason)
{
    status_line::announce(label, QStringLiteral("下载失败：%1：%2").arg(lesson_name, reason));
}

void MainKorvane::set_status_link(const QString &text, const QString &href,
                                  const QString &link_text,
                                  const QVector<QPair<QString, QString>> &tails)
{
    const QString separator = QStringLiteral(" · ");
    const QFontMetrics metrics = label->fontMetrics();
    const int width = label->contentsRect().width();
    int tails_width = 0;
    QString tail;
    for (const auto &link : tails) {
        tails_width += metrics.horizontalAdvance(separator + link.second);
        tail += separator.toHtmlEscaped() +
                QStringLiteral("<a href=\"%1\">%2</a>")
                    .arg(link.first.toHtmlEscaped(), link.second.toHtmlEscaped());
    }
    // The folder keeps a few letters even where the line is full, and every link stays in
    // view (the keyboard reaches them there): the text before them gives way first.
    const int least_link = qMin(metrics.horizontalAdvance(link_text),
                                metrics.horizontalAdvance(QStringLiteral("/tmp…")));
    const int lead_room = width - tails_width - least_link;
    const QString lead = metrics.horizontalAdvance(text) <= lead_room
                             ? text
                             : metrics.elidedText(text, Qt::ElideRight, qMax(0, lead_room));
    const int room = width - metrics.horizontalAdvance(lead) - tails_width;
    const QString shown = metrics.elidedText(
        link_text, Qt::ElideMiddle, qMax(metrics.horizontalAdvance(QStringLiteral("/tmp…")), room));
    QString whole = text + link_text;
    for (const auto &link : tails) whole += separator + link.second;
    label->setToolTip(lead == text && shown == link_text ? QString() : whole);
    label->setText(QStringLiteral("%1<a href=\"%2\">%3</a>")
                       .arg(lead.toHtmlEscaped(), href.toHtmlEscaped(), shown.toHtmlEscaped()) +
                   tail);
    status_line::name_link(label, href, shown, link_text);
    announce_status();
}

void MainKorvane::open_link(const QString &link)
{
    if (link == convert_link) {
        convert_saved();
        return;
    }
    if (link == retry_link) {
        retry_failed();
        return;
    }
    if (link == stop_adding_link) {
        stop_adding();
        return;
    }
    if (link == continue_link) {
        continue_kept();
        return;
    }
    if (link == change_site_link) {
        change_site_from_link();
        return;
    }
    QDesktopServices::openUrl(QUrl(link));
}

// ---- navigation ------------------------------------------------------------

void MainKorvane::grade_toggled(int id, bool checked)
{
    if (!checked || setting_grade) return;
    // A click checks its button before it reports the click: wait for it, so a click loads once.
    pending_grade_toggle = id;
    QTimer::singleShot(0, this, [this, id] {
        if (pending_grade_toggle != id) return;
        pending_grade_toggle = 0;
        if (btn_group->checkedId() == id) radio_clicked();
    });
}

void MainKorvane::week_item_selected(const QItemSelection &selected)
{
    // The open list reports its choice through the combo box itself.
    if (syncing_week || combox_date->view()->isVisible()) return;
    const QModelIndexList chosen = selected.indexes();
    const int row = chosen.size() == 1 ? chosen.first().row() : -1;
    // After the tool has its answer, as a click comes: the week's page may take a while.
    QTimer::singleShot(0, this, [this, row] {
        if (row >= 0 && row < combox_date->count() && row != combox_date->currentIndex())
            combox_date->setCurrentIndex(row);
        sync_week_selection();
    });
}

void MainKorvane::sync_week_selection()
{
    // The item selected is the week shown, so a tool that selects another one chooses it.
    QItemSelectionModel *selection = combox_date->view()->selectionModel();
    const QModelIndex shown =
        combox_date->model()->index(combox_date->currentIndex(), combox_date->modelColumn());
    if (selection->isSelected(shown) && selection->selectedIndexes().size() == 1) return;
    syncing_week = true;
    selection->select(shown, QItemSelectionModel::ClearAndSelect);
    syncing_week = false;
}

void MainKorvane::radio_clicked()
{
    if (navigating) {
        // One page at a time: the click is refused and the grade on its way stays checked.
        check_grade_button(grade_id);
        refuse_during_load();
        return;
    }
    before_click = {grade_id, grade_name, combox_index, week_name};
    combox_index = 0;
    week_name = QString();
    grade_id = btn_group->checkedId();
    grade_name = grade_names.value(grade_id - 1);
    select_week(1, true);
}

void MainKorvane::select_week(int index, bool flag)
{
    if (navigating && !flag) {
        const QSignalBlocker block(combox_date);
        combox_date->setCurrentIndex(navigating_combo_index);
        refuse_during_load();
        return;
    }
    const QString address = site::base_url() + site::page_path(grade_id, index);
    get_subject(index, address, flag);
}

void MainKorvane::close_picker()
{
    // Closed as its title bar's button closes it: hidden, and replaced by the next one.
    if (t && t->isVisible()) t->close();
}

void MainKorvane::restore_grade(const GradeState &state)
{
    grade_id = state.grade_id;
    grade_name = state.grade_name;
    combox_index = state.combox_index;
    week_name = state.week_name;
    check_grade_button(grade_id);
}

void MainKorvane::check_grade_button(int id)
{
    // The program's own setting is no choice of the user's.
    const struct Setting {
        bool &flag;
        explicit Setting(bool &f) : flag(f) { flag = true; }
        ~Setting() { flag = false; }
    } setting(setting_grade);
    if (QAbstractButton *b = btn_group->button(id)) {
        b->setChecked(true);
    } else if (QAbstractButton *checked = btn_group->checkedButton()) {
        btn_group->setExclusive(false);
        checked->setChecked(false);
        btn_group->setExclusive(true);
    }
}

void MainKorvane::refuse_during_load()
{
    if (load_notice_shown.isEmpty()) status_before_load = label->text();
    set_status(page_loading_text);
    load_notice_shown = label->text();
}

std::unique_ptr<site::HtmlDocument> MainKorvane::get_navigation_page(const QString &url)
{
    navigating = true;
    navigating_combo_index = combox_date->currentIndex();
    struct Clear {
        MainKorvane &w;
        ~Clear()
        {
            w.navigating = false;
            // The notice goes with the load, unless something newer took the line.
            if (!w.load_notice_shown.isEmpty() && w.label->text() == w.load_notice_shown) {
                w.label->setText(w.status_before_load);
                w.announce_status();
            }
            w.load_notice_shown.clear();
        }
    } clear{*this};
    return get_html(url);
}

void MainKorvane::get_subject(int index, const QString &url, bool flag)
{
    if (flag) {
        // A page too complex to read fails like a fetch, before anything changes.
        std::optional<site::CatalogueReading> review;
        QStringList weeks;
        try {
            const std::unique_ptr<site::HtmlDocument> page = get_navigation_page(url);
            if (grade_id == 10 || grade_id == 12)
                review = site::read_review_page(*page);
            else
                weeks = site::read_week_items(*page);
        } catch (const site::PageError &e) {
            // The week list still holds the previous grade's items: go back to that grade.
            const int wanted = grade_id;
            restore_grade(before_click);
            if (!e.cancelled() && show_page_failure(e, url)) {
                // Another site address: the same grade from there.
                check_grade_button(wanted);
                radio_clicked();
            }
            return;
        }
        // The picker belongs to the grade it was opened for; it stays while the grade comes
        // back from a page that could not be read.
        close_picker();
        combox_date->clear();
        combox_date->addItem(week_placeholder);
        if (review) {
            subject = review->catalogue;
            unselect(review->tags);
        } else {
            combox_date->addItems(weeks);
        }
        return;
    }

    if (index <= 0) {
        if (index != combox_index) close_picker();
        combox_index = index;
        week_name = combox_date->currentText();
        return;
    }
    site::CatalogueReading r;
    try {
        r = site::read_week_page(*get_navigation_page(url));
    } catch (const site::PageError &e) {
        // Nothing was recorded yet: put the list back on the week last chosen.
        {
            const QSignalBlocker block(combox_date);
            combox_date->setCurrentIndex(combox_index);
        }
        // Another site address: the same week from there.
        if (!e.cancelled() && show_page_failure(e, url)) combox_date->setCurrentIndex(index);
        return;
    }
    if (index != combox_index) close_picker();
    combox_index = index;
    week_name = combox_date->currentText();
    subject = r.catalogue;
    unselect(r.tags);
}

void MainKorvane::unselect(const QStringList &tags)
{
    for (QPushButton *b :
         {btn_kx, btn_yy, btn_ms, btn_wl, btn_hx, btn_sw, btn_ls, btn_dl, btn_ty, btn_df})
        b->setEnabled(true);
    const QVector<QPair<QString, QPushButton *>> table = {
        {QStringLiteral("yuwen1"), btn_yw},   {QStringLiteral("shuxue1"), btn_sx},
        {QStringLiteral("yingyux1"), btn_en}, {QStringLiteral("daode1"), btn_df},
        {QStringLiteral("wuli1"), btn_wl},    {QStringLiteral("huaxue1"), btn_hx},
        {QStringLiteral("shengwu1"), btn_sw}, {QStringLiteral("lishi1"), btn_ls},
        {QStringLiteral("dili1"), btn_dl},    {QStringLiteral("tiyu1"), btn_ty},
        {QStringLiteral("yinyue1"), btn_yy},  {QStringLiteral("meishu1"), btn_ms},
        {QStringLiteral("kexue1"), btn_kx},
    };
    for (const auto &entry : table)
        if (!tags.contains(entry.first)) entry.second->setEnabled(false);
    if (grade_id > 6) btn_en->setEnabled(true);
    if (grade_id > 10) btn_df->setEnabled(true);
}
