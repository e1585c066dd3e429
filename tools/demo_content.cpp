#include "demo_content.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QVector>

#include "demo_topics.h"
#include "fakesite/fake_site.h"
#include "fakesite/pages.h"

namespace {

constexpr int lessons_per_list = 3;
constexpr int lessons_per_review = 4;
constexpr int autumn_weeks = 20;
constexpr int spring_weeks = 19;

bool is_review(int grade) { return grade == 10 || grade == 12; }

QString grade_dir(int grade)
{
    if (grade <= 6) return QStringLiteral("tbktxx%1").arg(grade);
    if (grade <= 9) return QStringLiteral("tbktcz%1").arg(grade - 6);
    if (grade == 10) return QStringLiteral("yktczzkfx");
    if (grade == 11) return QStringLiteral("tbktgz1");
    return QStringLiteral("yktgzgkfx");
}

// Week 1 is the grade page itself; review grades have one page.
QString week_path(int grade, int week)
{
    if (is_review(grade)) return QStringLiteral("/tbkt/%1/index.html").arg(grade_dir(grade));
    return QStringLiteral("/tbkt/%1%2/index.html").arg(grade_dir(grade)).arg(week);
}

QDate first_monday_from(const QDate &day) { return day.addDays((8 - day.dayOfWeek()) % 7); }

// Fixed-width ids, so that no id turns up inside another id or a file name.
QString lesson_id(int grade, int week, const QString &tag, int edition, int n)
{
    const QString key =
        QStringLiteral("%1/%2/%3/%4/%5").arg(grade).arg(week).arg(tag).arg(edition).arg(n);
    return QString::fromLatin1(
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5).toHex().left(16));
}

// The three lesson kinds the site has: the folder decides the title's prefix.
QString lesson_kind(int n)
{
    static const QStringList kinds = {"weike", "cetv", "jingpin"};
    return kinds[n % kinds.size()];
}

// Serves one stream folder; returns the playlist path, or "" when the folder is incomplete.
// The last wrong_tail segments bring the first segment's bytes at their own length, as a
// faulty server might: every transfer succeeds and the lesson still plays short.
QString serve_stream(FakeSite &site, const QString &dir, const QString &base_path,
                     int wrong_tail = 0)
{
    QFile playlist(dir + QStringLiteral("/index.m3u8"));
    if (!playlist.open(QIODevice::ReadOnly)) return {};
    const QByteArray text = playlist.readAll();
    QStringList names;
    QVector<QByteArray> bodies;
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QString name = QString::fromUtf8(line);
        QFile segment(dir + QLatin1Char('/') + name);
        if (name.contains(QLatin1Char('/')) || !segment.open(QIODevice::ReadOnly)) return {};
        names << name;
        bodies << segment.readAll();
    }
    if (names.isEmpty()) return {};
    for (int i = 0; i < names.size(); ++i) {
        QByteArray body = bodies[i];
        if (i > 0 && i >= names.size() - wrong_tail) {
            const int length = body.size();
            body = bodies[0].repeated(length / qMax(1, bodies[0].size()) + 1).left(length);
        }
        site.set_file(base_path + names[i], body, "video/mp2t");
    }
    const QString path = base_path + QStringLiteral("index.m3u8");
    site.set_file(path, text, "application/vnd.apple.mpegurl");
    return path;
}

// Serves every file of a special stream folder; returns its playlist path, or "".
QString serve_kind(FakeSite &site, const QString &dir, const QString &base_path)
{
    const QDir folder(dir);
    if (!folder.exists(QStringLiteral("index.m3u8"))) return {};
    for (const QString &name : folder.entryList(QDir::Files)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) return {};
        const QByteArray type = name.endsWith(QLatin1String(".m3u8"))
                                    ? "application/vnd.apple.mpegurl"
                                : name.endsWith(QLatin1String(".ts")) ? "video/mp2t"
                                                                      : "video/mp4";
        site.set_file(base_path + name, file.readAll(), type);
    }
    return base_path + QStringLiteral("index.m3u8");
}

// Hands the streams out in turn, one lesson page after another.
class LessonMaker {
public:
    LessonMaker(FakeSite &site, DemoContent &content, const QStringList &playlists)
        : site(site), content(content), playlists(playlists)
    {
    }

    // Playlist address and kind name of each special stream, for grade 1 week 1 math.
    QVector<QPair<QString, QString>> kinds;
    // A stream whose last segments carry the wrong content, for grade 1 week 1 Chinese.
    QString broken;

    pages::Lesson make(int grade, int week, const QString &tag, int edition, int n,
                       const QString &title)
    {
        const QString path =
            QStringLiteral("/tbkt/%1/%2/%3.html")
                .arg(grade_dir(grade), lesson_kind(n), lesson_id(grade, week, tag, edition, n));
        if (grade == 1 && week == 1 && tag == QLatin1String("shuxue1") && !kinds.isEmpty()) {
            const QPair<QString, QString> kind = kinds.takeFirst();
            site.set_page(path, pages::lesson_page(kind.first));
            content.kind_of.insert(path, kind.second);
            return {title, path};
        }
        if (grade == 1 && week == 1 && tag == QLatin1String("yuwen1") && !broken.isEmpty()) {
            site.set_page(path, pages::lesson_page(broken));
            content.kind_of.insert(path, QStringLiteral("wrong_tail"));
            broken.clear();
            return {title, path};
        }
        const int stream = next_stream++ % playlists.size();
        site.set_page(path, pages::lesson_page(playlists[stream]));
        content.stream_dir_of.insert(path, content.stream_dirs[stream]);
        return {title, path};
    }

private:
    FakeSite &site;
    DemoContent &content;
    QStringList playlists;
    int next_stream = 0;
};

// A lesson's title: its topic, and which period of the topic it is; two periods a topic.
QString lesson_title(const QStringList &topics, int number, int edition)
{
    const QString &topic = topics[(number / 2 + edition) % topics.size()];
    return QStringLiteral("%1（第%2课时）").arg(topic).arg(number % 2 + 1);
}

QVector<pages::Subject> week_subjects(LessonMaker &maker, int grade, int week)
{
    QVector<pages::Subject> subjects;
    for (const DemoSubject &kind : demo_subjects()) {
        if (!kind.offered(grade, week)) continue;
        const QStringList topics = demo_topics(kind, grade);
        pages::Subject subject{kind.tag, {}};
        const int editions = qMax(1, kind.headings.size());
        for (int e = 0; e < editions; ++e) {
            pages::Edition edition;
            if (!kind.headings.isEmpty()) edition.heading = kind.headings[e];
            for (int n = 0; n < lessons_per_list; ++n) {
                const int number = (week - 1) * lessons_per_list + n;
                edition.lessons << maker.make(grade, week, kind.tag, e, n,
                                              lesson_title(topics, number, e));
            }
            subject.editions << edition;
        }
        subjects << subject;
    }
    return subjects;
}

QVector<pages::Subject> review_subjects(LessonMaker &maker, int grade)
{
    QVector<pages::Subject> subjects;
    for (const DemoSubject &kind : demo_subjects()) {
        if (!kind.offered(grade, 0)) continue;
        const QStringList topics = demo_topics(kind, grade);
        QVector<pages::Lesson> lessons;
        for (int n = 0; n < lessons_per_review; ++n) {
            const QString &topic = topics[n % topics.size()];
            lessons << maker.make(grade, 0, kind.tag, 0, n,
                                  QStringLiteral("第%1讲 %2").arg(n + 1).arg(topic));
        }
        subjects << pages::subject(kind.tag, lessons);
    }
    return subjects;
}

}  // namespace

QStringList demo_week_items(const QDate &today)
{
    // The school year starts in September; before August it is the one begun last year.
    const int year = today.month() >= 8 ? today.year() : today.year() - 1;
    const QDate autumn = first_monday_from(QDate(year, 9, 1));
    const QDate spring = first_monday_from(QDate(year + 1, 2, 20));
    QStringList items;
    const auto term = [&items](const QDate &first, int weeks) {
        for (int w = 0; w < weeks; ++w) {
            const QDate monday = first.addDays(7 * w);
            const QDate friday = monday.addDays(4);
            items << QStringLiteral("第%1周（%2月%3日-%4月%5日）")
                         .arg(w + 1)
                         .arg(monday.month())
                         .arg(monday.day())
                         .arg(friday.month())
                         .arg(friday.day());
        }
    };
    term(autumn, autumn_weeks);
    term(spring, spring_weeks);
    return items;
}

DemoContent fill_demo_site(FakeSite &site, const QString &media_dir, const QDate &today,
                           const QString &kinds_dir)
{
    DemoContent content;
    QStringList playlists;
    const QDir media(media_dir);
    for (const QString &name : media.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString dir = media.filePath(name);
        const QString playlist = serve_stream(site, dir, QStringLiteral("/hls/%1/").arg(name));
        if (playlist.isEmpty()) continue;
        content.stream_dirs << dir;
        playlists << site.url(playlist);
    }
    if (!content.ok()) return content;

    LessonMaker maker(site, content, playlists);
    // The longest stream, its last tenth wrong: clearly short of what the playlist says.
    const QString longest = media.filePath(QStringLiteral("t3"));
    const int wrong = QDir(longest).entryList({QStringLiteral("*.ts")}).size() / 10;
    if (wrong > 0) {
        const QString playlist = serve_stream(site, longest, QStringLiteral("/hls/wrong_tail/"), wrong);
        if (!playlist.isEmpty()) maker.broken = site.url(playlist);
    }
    if (!kinds_dir.isEmpty()) {
        const QDir kinds(kinds_dir);
        for (const QString &name : kinds.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            if (name == QLatin1String("clear")) continue;  // the ordinary kind is everywhere
            const QString playlist =
                serve_kind(site, kinds.filePath(name), QStringLiteral("/hls/kind_%1/").arg(name));
            if (!playlist.isEmpty()) maker.kinds.append({site.url(playlist), name});
        }
    }
    const QStringList weeks = demo_week_items(today);
    content.week_items = weeks;
    for (int grade = 1; grade <= 12; ++grade) {
        if (is_review(grade)) {
            site.set_page(week_path(grade, 1), pages::review_page(review_subjects(maker, grade)));
            ++content.pages;
            continue;
        }
        // The grade page is week 1's catalogue and carries the week list; so do the others.
        for (int week = 1; week <= weeks.size(); ++week) {
            site.set_page(week_path(grade, week),
                          pages::week_page(week_subjects(maker, grade, week), weeks));
            ++content.pages;
        }
    }
    return content;
}
