// How honest the shown speed and time left are: runs a batch of the course site's lessons
// through the window and, four times a second, sets the speed on the status line against the
// growth of the files on disk over the same five seconds, and the batch's time left against
// the time it really still took. Lessons are taken week after week, as many as asked for.
//   KORVANE_BASE_URL=http://HOST:PORT bench_speed [lessons] [grade 1-9]
// Meant for a rate-limited line (../shared/netlink); runs headless (QT_QPA_PLATFORM=offscreen).
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <variant>

#include "app/main_korvane.h"
#include "download/console.h"
#include "fakesite/scripted_dialogs.h"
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

// Bytes written into the cache so far: a file that shrank was emptied and began again.
class DiskGrowth {
public:
    explicit DiskGrowth(const QString &cache) : cache(cache) {}
    qint64 total()
    {
        for (const QFileInfo &f : QDir(cache).entryInfoList(QDir::Files)) {
            const qint64 size = f.size();
            const qint64 before = seen.value(f.fileName(), 0);
            grown += size >= before ? size - before : size;
            seen[f.fileName()] = size;
        }
        return grown;
    }

private:
    QString cache;
    QMap<QString, qint64> seen;
    qint64 grown = 0;
};

double shown_kib_per_second(const QString &status)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("([0-9.]+) (KB|MB)/s")).match(status);
    if (!m.hasMatch()) return -1;
    return m.captured(1).toDouble() * (m.captured(2) == QLatin1String("MB") ? 1024 : 1);
}

}  // namespace

int main(int argc, char *argv[])
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    net::global_init();
    QApplication app(argc, argv);
    const int wanted = argc > 1 ? atoi(argv[1]) : 4;
    const int grade = argc > 2 ? qBound(1, atoi(argv[2]), 9) : 3;
    QTemporaryDir root;
    set_console_sink([](const QString &) {});
    ScriptedDialogs dialogs;
    MainKorvane w;
    w.set_dialogs(&dialogs);
    w.download_path = root.path();
    w.btn_group->button(grade)->click();
    // Week after week until the batch has the lessons asked for.
    for (int week = 1; week < w.combox_date->count() && w.dict_subject.size() < wanted; ++week) {
        w.combox_date->setCurrentIndex(week);
        const QVector<QPair<QString, QString>> lessons = all_lessons(w.subject);
        for (int i = 0; i < lessons.size() && w.dict_subject.size() < wanted; ++i) {
            w.subject_name = QStringLiteral("课");
            w.down_subject(lessons[i].first, lessons[i].second);
        }
    }
    if (w.dict_subject.isEmpty()) {
        std::fprintf(stderr, "bench_speed: no lessons at %s\n", qPrintable(site::base_url()));
        return 1;
    }

    DiskGrowth disk(root.path() + QStringLiteral("/cache"));
    QElapsedTimer clock;
    struct Sample {
        double t;
        double shown;  // KiB/s, -1 when none is shown
        qint64 disk;   // bytes grown by then
        int position;
        int left;  // seconds, -1 when none is shown
    };
    QVector<Sample> samples;
    QTimer sampler;
    double batch_end = 0;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const QString status = w.label->text();
        const QRegularExpressionMatch pos =
            QRegularExpression(QStringLiteral("正在下载 (\\d+)/")).match(status);
        const QRegularExpressionMatch left =
            QRegularExpression(QStringLiteral("剩余约 (\\d+) (秒|分钟)")).match(status);
        samples.append({clock.elapsed() / 1000.0, shown_kib_per_second(status), disk.total(),
                        pos.hasMatch() ? pos.captured(1).toInt() : 0,
                        !left.hasMatch() ? -1
                        : left.captured(2) == QStringLiteral("秒")
                            ? left.captured(1).toInt()
                            : left.captured(1).toInt() * 60});
    });
    QTimer::singleShot(0, [&] {
        clock.start();
        sampler.start(250);
        w.btn_down->click();
        batch_end = clock.elapsed() / 1000.0;
        sampler.stop();
        app.quit();
    });
    app.exec();

    // Speed against the disk's growth over the five seconds before each sample.
    double worst = 0, sum = 0;
    int compared = 0;
    for (int i = 0; i < samples.size(); ++i) {
        const Sample &s = samples[i];
        double disk_rate = -1;
        if (i >= 20)
            disk_rate = (s.disk - samples[i - 20].disk) / 1024.0 / (s.t - samples[i - 20].t);
        std::printf("t=%5.1f lesson=%d shown=%7.1f KiB/s disk=%7.1f KiB/s left=%d\n", s.t,
                    s.position, s.shown, disk_rate, s.left);
        if (i >= 20 && s.shown > 0 && disk_rate > 0 && samples[i - 20].position > 0) {
            const double deviation = s.shown / disk_rate - 1;
            worst = qMax(worst, qAbs(deviation));
            sum += s.shown / disk_rate;
            ++compared;
        }
    }
    // The batch's time left against the time it really took, from its second lesson on.
    double left_error = 0, worst_left = 0;
    int lefts = 0;
    for (const Sample &s : samples) {
        const double truth = batch_end - s.t;
        if (s.left < 0 || truth < 3) continue;
        const double ratio = s.left / truth;
        std::printf("t=%5.1f lesson=%d left=%d truth=%.0f ratio=%.2f\n", s.t, s.position, s.left,
                    truth, ratio);
        if (s.position < 2) continue;
        left_error += qAbs(s.left - truth);
        worst_left = qMax(worst_left, qAbs(ratio - 1));
        ++lefts;
    }
    std::printf(
        "samples=%d mean_shown_over_disk=%.3f worst_deviation=%.1f%% "
        "batch_time_left_mean_error_s=%.1f worst=%.0f%% (over %d readings) "
        "status=\"%s\"\n",
        compared, compared ? sum / compared : 0.0, worst * 100, lefts ? left_error / lefts : 0.0,
        worst_left * 100, lefts, qPrintable(w.label->text()));
    return 0;
}
