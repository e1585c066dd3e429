#include "app/app_settings.h"
#include "app/main_korvane.h"
#include "net/transfer.h"
#include "site/course_site.h"
#include "ui/screen_fit.h"
#include "ui/ui_mainwindow.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <optional>

#ifndef KORVANE_VERSION
#define KORVANE_VERSION "unknown"
#endif

namespace {

void print_help()
{
    std::printf(
        "Usage: korvane [Qt options]\n"
        "       korvane --mp4 on|off\n"
        "       korvane --site URL\n"
        "\n"
        "korvane 课程下载工具: choose a grade, a school week and a subject from the\n"
        "education course site, click video lessons into the list and press \"开始下载\";\n"
        "each lesson is saved as one .mp4 file in a folder per grade.\n"
        "\n"
        "Options (each alone on the command line):\n"
        "  --help       show this text and exit\n"
        "  --version    show the version and exit\n"
        "  --mp4 on|off convert each lesson saved as MPEG-TS into a real MP4 file right\n"
        "               after its download (on), or leave it as joined (off, the default);\n"
        "               saves the setting and exits without a window\n"
        "  --site URL   save URL as the course site's base address and exit; a plain\n"
        "               http(s)://host[:port] with no path and no trailing \"/\"\n"
        "Every other argument goes to Qt, e.g. -platform offscreen.\n"
        "\n"
        "The course site is the one saved with --site or in the window (\"更改网站地址…\"),\n"
        "kept in %s. Without one korvane reads %s,\n"
        "the address of the bundled demo site, and starts korvane-demo-site there itself\n"
        "when nothing answers.\n"
        "\n"
        "Environment:\n"
        "  KORVANE_BASE_URL  the course site's base address for this run only, checked\n"
        "                    like --site; it wins over the saved address\n",
        AppSettings().file_name().toLocal8Bit().constData(), site::default_base_url);
}

// Saves the auto-convert setting; the exit status says whether it was saved.
int set_mp4(const char *value)
{
    const bool on = std::strcmp(value, "on") == 0;
    if (!on && std::strcmp(value, "off") != 0) {
        std::fprintf(stderr, "korvane: --mp4 takes on or off\n");
        return 2;
    }
    AppSettings settings;
    settings.set_auto_mp4(on);
    if (!settings.save()) {
        std::fprintf(stderr, "korvane: the setting could not be saved\n");
        return 1;
    }
    std::printf(on ? "以后下载完自动转换为通用 MP4 格式：开\n"
                   : "以后下载完自动转换为通用 MP4 格式：关\n");
    return 0;
}

int save_site(const char *address)
{
    const QString wanted = QString::fromLocal8Bit(address);
    if (!site::valid_base_url(wanted)) {
        std::fprintf(stderr,
                     "korvane: \"%s\" is not a plain http(s)://host[:port] address with no path "
                     "and no trailing \"/\"; nothing saved\n",
                     address);
        return 2;
    }
    AppSettings settings;
    if (!settings.set_site(wanted)) {
        std::fprintf(stderr, "korvane: cannot write %s\n",
                     settings.file_name().toLocal8Bit().constData());
        return 1;
    }
    std::printf("korvane: course site saved: %s\n", settings.site().toLocal8Bit().constData());
    if (qEnvironmentVariableIsSet("KORVANE_BASE_URL"))
        std::printf("korvane: KORVANE_BASE_URL is set and wins while it is\n");
    return 0;
}

// The options the program answers itself, before any window; nothing when it has none.
std::optional<int> own_option(int argc, char *argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("korvane %s\n", KORVANE_VERSION);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        print_help();
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--mp4") == 0) return set_mp4(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "--mp4") == 0) return set_mp4("");
    if (argc == 3 && std::strcmp(argv[1], "--site") == 0) return save_site(argv[2]);
    if (argc == 2 && std::strncmp(argv[1], "--site=", 7) == 0) return save_site(argv[1] + 7);
    if (argc >= 2 && (std::strcmp(argv[1], "--site") == 0 ||
                      std::strncmp(argv[1], "--site=", 7) == 0)) {
        std::fprintf(stderr, "korvane: --site takes one address and stands alone\n");
        return 2;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char *argv[])
{
    // Settings live in ~/.config/korvane/korvane.conf.
    QCoreApplication::setOrganizationName(QStringLiteral("korvane"));
    QCoreApplication::setApplicationName(QStringLiteral("korvane"));
    // Answered before any Qt object exists, so they need no display.
    if (const std::optional<int> status = own_option(argc, argv)) return *status;

    site::set_saved_base_url(AppSettings().site());
    net::global_init();
    const auto app = screen_fit::make_application(argc, argv, main_window_size);
    MainKorvane window;
    screen_fit::fit_window_height(&window, window.gbox_qk);
    window.show();
    return app->exec();
}
