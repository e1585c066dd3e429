// The demo course site: serves the demo course on 127.0.0.1 until asked to stop.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>

#include "demo_content.h"
#include "demo_stop.h"
#include "fakesite/fake_site.h"
#include "site/demo_marker.h"

#ifndef KORVANE_VERSION
#define KORVANE_VERSION "unknown"
#endif

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvane-demo-site"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Demo course site for korvane: a whole course catalogue with short video "
                       "lessons, on 127.0.0.1 until SIGINT or SIGTERM. Its first line on standard "
                       "output names the address it serves."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption port_option(
        QStringLiteral("port"),
        QStringLiteral("Port on 127.0.0.1 (default 8808; 0: any free port)."), QStringLiteral("N"),
        QStringLiteral("8808"));
    const QCommandLineOption media_option(
        QStringLiteral("media"),
        QStringLiteral("Folder of the video streams (default: media beside this program)."),
        QStringLiteral("DIR"), QCoreApplication::applicationDirPath() + QStringLiteral("/media"));
    const QCommandLineOption fast_option(
        QStringLiteral("fast"),
        QStringLiteral("Serve as fast as the machine can; by default every connection is held "
                       "to about 4 Mbit/s, like a home line."));
    const QCommandLineOption host_option(
        QStringLiteral("host"),
        QStringLiteral("Address to listen on (default 127.0.0.1); another one only for trying "
                       "korvane over an emulated link."),
        QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption parent_option(
        QStringLiteral("exit-with-parent"),
        QStringLiteral("Stop when the program that started this one ends, however it ends."));
    parser.addOption(port_option);
    parser.addOption(media_option);
    parser.addOption(fast_option);
    parser.addOption(host_option);
    parser.addOption(parent_option);
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "korvane-demo-site: unexpected argument \"%s\"; see --help\n",
                     qPrintable(parser.positionalArguments().first()));
        return 1;
    }

    bool port_ok = false;
    const int port = parser.value(port_option).toInt(&port_ok);
    if (!port_ok || port < 0 || port > 65535) {
        std::fprintf(stderr, "korvane-demo-site: not a port: %s\n",
                     qPrintable(parser.value(port_option)));
        return 2;
    }
    const QString media = QDir(parser.value(media_option)).absolutePath();

    if (!prepare_stop(parser.isSet(parent_option))) return 0;  // its starter has ended

    FakeSite site;
    const QString host = parser.value(host_option);
    if (!site.start(port, host)) {
        std::fprintf(stderr, "korvane-demo-site: cannot listen on %s:%d\n", qPrintable(host), port);
        return 1;
    }
    if (!parser.isSet(fast_option)) site.set_rate_limit(demo_home_line_bytes_per_second);
    site.set_file(QString::fromLatin1(site::demo_marker_path), site::demo_marker_body,
                  "text/plain; charset=utf-8");
    // Encrypted, fMP4, byte-range and live streams, made beside this program at build time.
    const DemoContent content =
        fill_demo_site(site, media, QDate::currentDate(),
                       QCoreApplication::applicationDirPath() + QStringLiteral("/hls"));
    if (!content.ok()) {
        std::fprintf(stderr, "korvane-demo-site: no video streams in %s\n", qPrintable(media));
        return 1;
    }
    std::printf("korvane demo course site on %s: %d pages, %d lessons, %d streams%s\n",
                qPrintable(site.base_url()), content.pages, int(content.stream_dir_of.size()),
                int(content.stream_dirs.size()),
                parser.isSet(fast_option) ? "" : ", about 4 Mbit/s per connection");
    std::fflush(stdout);

    wait_for_stop();
    site.stop();
    std::printf("korvane demo course site stopped\n");
    return 0;
}
