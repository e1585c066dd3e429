#include "app/app_settings.h"
#include "app/main_korvane.h"
#include "net/transfer.h"
#include "site/course_site.h"
#include "ui/screen_fit.h"
#include "ui/ui_mainwindow.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

#ifndef KORVANE_VERSION
#define KORVANE_VERSION "unknown"
#endif

namespace {

void print_help()
{
    std::printf(
        "Usage: korvane [Qt options]\n"
        "       korvane --mp4 on|off\n"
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
        "Every other argument goes to Qt, e.g. -platform offscreen.\n"
        "\n"
        "Environment:\n"
        "  KORVANE_BASE_URL  the course site's base address, a plain http(s)://host[:port]\n"
        "                    with no path and no trailing \"/\" (default: %s,\n"
        "                    where korvane-demo-site serves a demo course site)\n",
        site::default_base_url);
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

}  // namespace

int main(int argc, char *argv[])
{
    // Answered before any Qt object exists, so they need no display.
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
    net::global_init();
    const auto app = screen_fit::make_application(argc, argv, main_window_size);
    MainKorvane window;
    screen_fit::fit_window_height(&window, window.gbox_qk);
    window.show();
    return app->exec();
}
