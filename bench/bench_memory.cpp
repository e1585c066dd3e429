// The window's memory on an X server: resident and anonymous memory idle after its first
// window, and again after a batch of the site's lessons, with the shared objects it has
// mapped and what each holds resident.
//   KORVANE_BASE_URL=http://HOST:PORT xvfb-run -a bench_memory [lessons] [grade 1-9]
// QT_XCB_GL_INTEGRATION set beforehand is kept, as the program keeps it (xcb_glx: as
// before the window left OpenGL out).
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFile>
#include <QMap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <variant>

#include "app/main_korvane.h"
#include "download/console.h"
#include "fakesite/scripted_dialogs.h"
#include "net/transfer.h"
#include "site/course_site.h"
#include "ui/no_opengl.h"

namespace {

QByteArray status_field(const char *name)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return "?";
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(name)) return line.mid(int(qstrlen(name)) + 1).trimmed();
    return "?";
}

// Resident kB of every mapped shared object, from smaps.
QMap<QByteArray, long> mapped_objects()
{
    QMap<QByteArray, long> out;
    QFile f(QStringLiteral("/proc/self/smaps"));
    if (!f.open(QIODevice::ReadOnly)) return out;
    QByteArray current;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[0].contains('-') && fields[1].size() == 4)
            current = fields[5].contains(".so") ? fields[5] : QByteArray();
        else if (!current.isEmpty() && line.startsWith("Rss:"))
            out[current] += fields.value(1).toLong();
    }
    return out;
}

void print_memory(const char *when)
{
    std::printf("%s: VmRSS %s, RssAnon %s\n", when, status_field("VmRSS:").constData(),
                status_field("RssAnon:").constData());
}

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
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "xcb");
    std::printf("QT_XCB_GL_INTEGRATION=%s\n",
                qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")
                    ? qgetenv("QT_XCB_GL_INTEGRATION").constData()
                    : "(unset)");
    net::global_init();
    NoOpenGL no_opengl;
    QApplication app(argc, argv);
    const int wanted = argc > 1 ? atoi(argv[1]) : 10;
    const int grade = argc > 2 ? qBound(1, atoi(argv[2]), 9) : 3;
    QTemporaryDir root;
    set_console_sink([](const QString &) {});
    ScriptedDialogs dialogs;
    MainKorvane w;
    w.set_dialogs(&dialogs);
    w.download_path = root.path();
    w.show();
    no_opengl.drop();
    QTimer::singleShot(2000, [&] {
        print_memory("idle window");
        w.btn_group->button(grade)->click();
        w.combox_date->setCurrentIndex(1);
        const QVector<QPair<QString, QString>> lessons = all_lessons(w.subject);
        for (int i = 0; i < lessons.size() && i < wanted; ++i) {
            w.subject_name = QStringLiteral("课");
            w.down_subject(lessons[i].first, lessons[i].second);
        }
        const int picked = w.dict_subject.size();
        w.btn_down->click();
        std::printf("batch of %d lessons\n", picked);
        QTimer::singleShot(1000, [&] {
            print_memory("after the batch");
            const QMap<QByteArray, long> objects = mapped_objects();
            long total = 0;
            for (long kb : objects) total += kb;
            std::printf("shared objects mapped: %d, resident %ld kB\n", int(objects.size()),
                        total);
            QMultiMap<long, QByteArray> by_size;
            for (auto it = objects.begin(); it != objects.end(); ++it)
                by_size.insert(it.value(), it.key());
            for (auto it = by_size.end(); it != by_size.begin();) {
                --it;
                std::printf("  %6ld kB  %s\n", it.key(), it.value().constData());
            }
            app.quit();
        });
    });
    return app.exec();
}
