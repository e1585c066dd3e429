#include <QApplication>
#include <QCommandLineParser>
#include <csignal>
#include <cstdio>
#include <optional>
#include <vector>

#include "app/app_settings.h"
#include "app/main_korvane.h"
#include "app/single_instance.h"
#include "net/transfer.h"
#include "site/course_site.h"
#include "ui/no_opengl.h"
#include "ui/screen_fit.h"
#include "ui/ui_mainwindow.h"
#ifdef _WIN32
#include "ui/windows_fonts_win.h"
#endif

#ifndef KORVANE_VERSION
#define KORVANE_VERSION "unknown"
#endif

namespace {

// What the command line asks for beside the window; empty when not given.
struct Options {
    QString site;        // normalised base address
    QString mp4;         // "on" or "off"
    bool go_on = false;  // start a batch over the kept rows at once
};

// Options Qt's application object takes for itself: accepted here, handed on to it.
const char *const qt_value_options[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",   "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "display",       "geometry", "session",
    "style",       "stylesheet",         "name",          "title",    "qmljsdebugger"};
const char *const qt_flag_options[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

QString description()
{
    return QStringLiteral(
               "korvane 课程下载工具: choose a grade, a school week and a subject from the\n"
               "education course site, click video lessons into the list and press \"开始下载\";\n"
               "each lesson is saved as one .mp4 file in a folder per grade.\n"
               "\n"
               "With --site or --mp4 the setting is saved and no window opens; when korvane\n"
               "already runs in this desktop session, its window takes them and comes to the\n"
               "front, as it does for every later start. Qt's own options (-platform, -style,\n"
               "...) are handed to Qt.\n"
               "\n"
               "The course site is the one saved with --site or in the window "
               "(\"更改课程网站…\"),\n"
               "kept in %1.\n"
               "Without one korvane reads %2, the address of the bundled demo site,\n"
               "and starts korvane-demo-site itself when it is not there.\n"
               "\n"
               "Environment:\n"
               "  KORVANE_BASE_URL  the course site's base address for this run only, a plain\n"
               "                    http(s)://host[:port]; it wins over the saved address")
        .arg(AppSettings().file_name(), QString::fromLatin1(site::default_base_url));
}

// Reads the command line; a status to exit with when it is answered here (help, version,
// an error).
std::optional<int> parse(const QCoreApplication &app, Options *options)
{
    QCommandLineParser parser;
    // "-platform offscreen" as Qt spells it; "-h" and "-v" still work.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(description());
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption site_option(
        QStringLiteral("site"),
        QStringLiteral("Save URL as the course site's address. An address copied from a browser "
                       "is fine: its scheme, host and port are kept (http:// when it has none)."),
        QStringLiteral("URL"));
    const QCommandLineOption mp4_option(
        QStringLiteral("mp4"),
        QStringLiteral("Convert each lesson saved as MPEG-TS into a real MP4 file right after its "
                       "download (on), or leave it as joined (off, the default); saved."),
        QStringLiteral("on|off"));
    const QCommandLineOption continue_option(
        QStringLiteral("continue"),
        QStringLiteral("Start downloading the lessons left from the last run at once, as "
                       "\"继续下载\" does (handed to the window when korvane already runs)."));
    parser.addOption(site_option);
    parser.addOption(mp4_option);
    parser.addOption(continue_option);
    for (const char *name : qt_value_options) {
        QCommandLineOption qt_option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        qt_option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qt_option);
    }
    for (const char *name : qt_flag_options) {
        QCommandLineOption qt_option(QString::fromLatin1(name));
        qt_option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qt_option);
    }
    // Help, version and unknown options end here: help and version with 0, errors with 1.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "korvane: unexpected argument \"%s\"; see korvane --help\n",
                     parser.positionalArguments().first().toUtf8().constData());
        return 1;
    }
    options->go_on = parser.isSet(continue_option);
    if (parser.isSet(mp4_option)) {
        options->mp4 = parser.value(mp4_option);
        if (options->mp4 != QLatin1String("on") && options->mp4 != QLatin1String("off")) {
            std::fprintf(stderr, "korvane: --mp4 takes on or off\n");
            return 2;
        }
    }
    if (parser.isSet(site_option)) {
        QString why;
        QString note;
        const std::optional<QString> base =
            site::base_from_address(parser.value(site_option), &why, &note);
        if (!base) {
            std::fprintf(stderr, "korvane: \"%s\" is no course site address (%s); nothing saved\n",
                         parser.value(site_option).toUtf8().constData(), why.toUtf8().constData());
            return 2;
        }
        options->site = *base;
        if (!note.isEmpty()) std::printf("korvane: %s\n", note.toUtf8().constData());
    }
    return std::nullopt;
}

// Saves the settings the command line gives; the exit status says whether all were saved.
int save_options(const Options &options)
{
    AppSettings settings;
    if (!options.mp4.isEmpty()) {
        const bool on = options.mp4 == QLatin1String("on");
        settings.set_auto_mp4(on);
        if (!settings.save()) {
            std::fprintf(stderr, "korvane: the setting could not be saved\n");
            return 1;
        }
        std::printf(on ? "以后下载完自动转换为通用 MP4 格式：开\n"
                       : "以后下载完自动转换为通用 MP4 格式：关\n");
    }
    if (!options.site.isEmpty()) {
        if (!settings.set_site(options.site)) {
            std::fprintf(stderr, "korvane: cannot write %s\n",
                         settings.file_name().toUtf8().constData());
            return 1;
        }
        std::printf("korvane: course site saved: %s\n", settings.site().toUtf8().constData());
        if (qEnvironmentVariableIsSet("KORVANE_BASE_URL"))
            std::printf("korvane: KORVANE_BASE_URL is set and wins while it is\n");
    }
    return 0;
}

// The status to exit with when a start running in this session took the options.
std::optional<int> handed_over(const Options &options)
{
    const SingleInstance::Handover h =
        SingleInstance::hand_over(options.site, options.mp4, options.go_on);
    if (h.outcome == SingleInstance::Handover::Outcome::foreign) {
        std::fprintf(stderr, "%s\n", h.said.toUtf8().constData());
        std::fflush(stderr);
    }
    if (h.outcome == SingleInstance::Handover::Outcome::none ||
        h.outcome == SingleInstance::Handover::Outcome::foreign)
        return std::nullopt;
    const bool done = h.outcome == SingleInstance::Handover::Outcome::done;
    std::fprintf(done ? stdout : stderr, "%s\n", h.said.toUtf8().constData());
    return done ? 0 : 1;
}

}  // namespace

int main(int argc, char *argv[])
{
#ifdef SIGXFSZ
    // A file past a size limit fails its write (EFBIG) and that lesson, not the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    // Settings live in ~/.config/korvane/korvane.conf (on Windows in AppData, AppSettings).
    QCoreApplication::setOrganizationName(QStringLiteral("korvane"));
    QCoreApplication::setApplicationName(QStringLiteral("korvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION));

    Options options;
    {
        // The command line needs no display: read before the window's application object.
        int core_argc = argc;
        std::vector<char *> core_argv(argv, argv + argc + 1);
        const QCoreApplication core(core_argc, core_argv.data());
        if (const std::optional<int> status = parse(core, &options)) return *status;
        if (!options.site.isEmpty() || !options.mp4.isEmpty()) {
            if (const std::optional<int> status = handed_over(options)) return *status;
            // With --continue the window opens after the settings are saved.
            if (!options.go_on) return save_options(options);
            if (const int status = save_options(options)) return status;
        }
    }

    site::set_saved_base_url(AppSettings().site());
    net::global_init();
    NoOpenGL no_opengl;
    const auto app = screen_fit::make_application(argc, argv, main_window_size);
#ifdef _WIN32
    use_windows_chinese_fonts();
#endif
    MainKorvane *shown = nullptr;
    SingleInstance instance(
        [&shown](const QString &site, const QString &mp4, bool go_on, QString *said) {
            return shown && shown->take_second_start(site, mp4, go_on, said);
        });
    if (instance.claim() == SingleInstance::Claim::running) {
        if (const std::optional<int> status = handed_over(options)) return *status;
        // The start that holds the name did not answer: this one goes on alone.
    }
    MainKorvane window;
    shown = &window;
    window.keep_rows(AppSettings::kept_rows_file());
    if (options.go_on) window.continue_kept();
    screen_fit::fit_window_height(&window, window.gbox_qk);
    window.show();
    no_opengl.drop();
    const int status = app->exec();
    // A later start opens its own window from now on.
    instance.release();
    shown = nullptr;
    return status;
}
