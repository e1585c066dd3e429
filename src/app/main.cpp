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
        "\n"
        "korvane 课程下载工具: choose a grade, a school week and a subject from the\n"
        "education course site, click video lessons into the list and press \"开始下载\";\n"
        "each lesson is saved as one .mp4 file in a folder per grade.\n"
        "\n"
        "Options (each alone on the command line):\n"
        "  --help       show this text and exit\n"
        "  --version    show the version and exit\n"
        "Every other argument goes to Qt, e.g. -platform offscreen.\n"
        "\n"
        "Environment:\n"
        "  KORVANE_BASE_URL  the course site's base address, a plain http(s)://host[:port]\n"
        "                    with no path and no trailing \"/\" (default: %s,\n"
        "                    where korvane-demo-site serves a demo course site)\n",
        site::default_base_url);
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
    net::global_init();
    const auto app = screen_fit::make_application(argc, argv, main_window_size);
    MainKorvane window;
    screen_fit::fit_window_height(&window, window.gbox_qk);
    window.show();
    return app->exec();
}
