// A batch of the course site's lessons through the window, timed from the click on 开始下载
// to the summary: with the next lesson's page, playlist and first segments fetched while a
// lesson's last segments come in ("ahead"), or each lesson asking for them in its turn
// ("one-by-one").
// Lessons are taken week after week from one grade, as many as asked for.
//   KORVANE_BASE_URL=http://HOST:PORT bench_lesson_gap LESSONS ahead|one-by-one [grade 1-9]
// Prints one line: lessons, saved, bytes (of the saved files), batch_s, boxes. Exit status 1
// when a lesson was not saved. With BENCH_TRACE set, the console lines go to standard error,
// each after the milliseconds since the start, newlines as " | ". Meant for the emulated line
// (../shared/netlink); runs headless.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <variant>

#include "app/main_korvane.h"
#include "download/console.h"
#include "fakesite/scripted_dialogs.h"
#include "net/limits.h"
#include "net/transfer.h"
#include "site/course_site.h"

namespace {

// Every lesson of the week's catalogue, in page order.
QVector<QPair<QString, QString>> all_lessons(const site::Catalogue &catalogue)
{
    QVector<QPair<QString, QString>> out;
    const auto take = [&out](const site::LessonList &list) { out += list.lessons; };
    for (const auto &entry : catalogue.items()) {
        if (const auto *list = std::get_if<site::LessonList>(&entry.second)) take(*list);
        if (const auto *seq = std::get_if<site::LessonSequence>(&entry.second))
            for (const site::LessonList &list : *seq) take(list);
    }
    return out;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc < 3 || (std::strcmp(argv[2], "ahead") != 0 && std::strcmp(argv[2], "one-by-one"))) {
        std::fprintf(stderr, "usage: bench_lesson_gap LESSONS ahead|one-by-one [grade 1-9]\n");
        return 2;
    }
    net::global_init();
    QApplication app(argc, argv);
    const int wanted = qMax(1, atoi(argv[1]));
    const bool ahead = std::strcmp(argv[2], "ahead") == 0;
    const int grade = argc > 3 ? qBound(1, atoi(argv[3]), 9) : 3;
    net::Limits limits = net::limits();
    limits.next_lesson_ahead = ahead;
    net::set_limits(limits);

    QTemporaryDir root;
    // BENCH_TRACE set: each console line on standard error with its time since the start.
    const bool trace_lines = qEnvironmentVariableIsSet("BENCH_TRACE");
    QElapsedTimer trace;
    trace.start();
    set_console_sink([&trace, trace_lines](const QString &l) {
        if (trace_lines)
            std::fprintf(stderr, "%7lld %s\n", (long long)trace.elapsed(),
                         qPrintable(QString(l).replace(QLatin1Char('\n'), QStringLiteral(" | "))));
    });
    ScriptedDialogs dialogs;
    MainKorvane w;
    w.set_dialogs(&dialogs);
    w.download_path = root.path();
    w.btn_group->button(grade)->click();
    for (int week = 1; week < w.combox_date->count() && w.dict_subject.size() < wanted; ++week) {
        w.combox_date->setCurrentIndex(week);
        const QVector<QPair<QString, QString>> lessons = all_lessons(w.subject);
        for (int i = 0; i < lessons.size() && w.dict_subject.size() < wanted; ++i) {
            w.subject_name = QStringLiteral("课");
            w.down_subject(lessons[i].first, lessons[i].second);
        }
    }
    const int count = w.dict_subject.size();
    if (count == 0) {
        std::fprintf(stderr, "bench_lesson_gap: no lessons at %s\n", qPrintable(site::base_url()));
        return 1;
    }

    double batch_s = 0;
    QTimer::singleShot(0, [&] {
        QElapsedTimer clock;
        clock.start();
        w.btn_down->click();
        batch_s = clock.nsecsElapsed() / 1e9;
        app.quit();
    });
    app.exec();

    int saved = 0;
    qint64 bytes = 0;
    for (const QFileInfo &folder :
         QDir(root.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (folder.fileName() == QLatin1String("cache")) continue;
        for (const QFileInfo &f :
             QDir(folder.filePath()).entryInfoList({"*.mp4", "*.ts"}, QDir::Files)) {
            ++saved;
            bytes += f.size();
        }
    }
    std::printf("mode=%s lessons=%d saved=%d bytes=%lld batch_s=%.3f boxes=%d\n",
                ahead ? "ahead" : "one-by-one", count, saved, static_cast<long long>(bytes),
                batch_s, int(dialogs.shown.size()));
    return saved == count ? 0 : 1;
}
