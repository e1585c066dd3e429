#include "demo_content.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QVector>

#include "fakesite/fake_site.h"
#include "fakesite/pages.h"

namespace {

constexpr int week_count = 4;
constexpr int lessons_per_list = 3;
constexpr int lessons_per_review = 4;

using Offered = bool (*)(int grade, int week);

struct SubjectKind {
    QString tag;
    QStringList headings;  // none: one list without heading; one: a headed list; two: two editions
    QStringList topics;
    Offered offered;
};

// In page order, as the site lists its subject tabs. Week 0 stands for a review page.
const QVector<SubjectKind> &subject_kinds()
{
    static const QVector<SubjectKind> kinds = {
        {"yuwen1",
         {"统编版"},
         {"古诗二首", "识字加油站", "课文朗读", "口语交际", "习作指导", "阅读理解", "日积月累"},
         [](int, int) { return true; }},
        {"shuxue1",
         {"人教版", "北师大版"},
         {"数的认识", "加法和减法", "图形的认识", "测量", "解决问题", "数学广角", "整理和复习"},
         [](int, int) { return true; }},
        {"yingyux1",
         {},
         {"Unit 1 Hello", "Unit 2 My family", "Unit 3 At school", "Unit 4 Numbers", "Unit 5 Food"},
         [](int g, int) { return g <= 6; }},
        {"yingyux3",
         {"人教版（三年级起点）"},
         {"Unit 1 Colours", "Unit 2 Animals", "Unit 3 My body", "Unit 4 Toys", "Unit 5 Weather"},
         [](int g, int) { return g >= 3 && g <= 6; }},
        {"yingyu1",
         {"人教版"},
         {"Unit 1 Friends", "Unit 2 Hobbies", "Unit 3 Travel", "Unit 4 Sports", "Unit 5 Culture"},
         [](int g, int) { return g >= 7; }},
        {"daode1",
         {"统编版"},
         {"我们的班级", "安全生活", "家庭与亲情", "规则与秩序", "爱护环境"},
         [](int g, int) { return g <= 10; }},
        {"zhengzhi1",
         {"统编版"},
         {"中国特色社会主义", "经济与社会", "政治与法治", "哲学与文化", "当代国际政治"},
         [](int g, int) { return g >= 11; }},
        {"kexue1",
         {"教科版"},
         {"植物的生长", "水的变化", "声音", "空气", "磁铁", "天气"},
         [](int g, int) { return g <= 6; }},
        {"wuli1",
         {},
         {"机械运动", "声现象", "光现象", "透镜及其应用", "质量与密度", "力"},
         [](int g, int) { return g >= 8; }},
        {"huaxue1",
         {},
         {"走进化学世界", "空气和氧气", "物质构成的奥秘", "水的组成", "化学方程式"},
         [](int g, int) { return g >= 9; }},
        {"shengwu1",
         {},
         {"细胞的结构", "生物圈", "绿色植物", "人体的营养", "生物的遗传"},
         [](int g, int) { return g >= 7; }},
        {"lishi1",
         {},
         {"中国境内早期人类", "夏商周的更替", "秦统一中国", "三国两晋南北朝", "隋唐盛世"},
         [](int g, int) { return g >= 7; }},
        {"dili1",
         {},
         {"地球和地图", "陆地和海洋", "天气与气候", "居民与聚落", "中国的疆域"},
         [](int g, int) { return g >= 7; }},
        {"yinyue1",
         {},
         {"歌曲欣赏", "节奏练习", "唱歌表演", "器乐认识"},
         [](int g, int w) { return g <= 7 && w % 2 == 1; }},
        {"meishu1",
         {},
         {"色彩游戏", "线条的魅力", "手工制作", "美术欣赏"},
         [](int g, int w) { return g <= 8 && w > 0 && w % 2 == 0; }},
        {"tiyu1",
         {},
         {"队列练习", "跳绳", "广播体操", "立定跳远"},
         [](int g, int w) { return ((g >= 3 && g <= 9) || g == 11) && w > 0 && w <= 2; }},
    };
    return kinds;
}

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

QStringList week_items()
{
    QStringList items;
    for (int w = 1; w <= week_count; ++w) {
        const int monday = 1 + 7 * (w - 1);
        items << QStringLiteral("第%1周（9月%2日-9月%3日）").arg(w).arg(monday).arg(monday + 4);
    }
    return items;
}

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
QString serve_stream(FakeSite &site, const QString &dir, const QString &base_path)
{
    QFile playlist(dir + QStringLiteral("/index.m3u8"));
    if (!playlist.open(QIODevice::ReadOnly)) return {};
    const QByteArray text = playlist.readAll();
    int segments = 0;
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QString name = QString::fromUtf8(line);
        QFile segment(dir + QLatin1Char('/') + name);
        if (name.contains(QLatin1Char('/')) || !segment.open(QIODevice::ReadOnly)) return {};
        site.set_file(base_path + name, segment.readAll(), "video/mp2t");
        ++segments;
    }
    if (segments == 0) return {};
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

QVector<pages::Subject> week_subjects(LessonMaker &maker, int grade, int week)
{
    QVector<pages::Subject> subjects;
    for (const SubjectKind &kind : subject_kinds()) {
        if (!kind.offered(grade, week)) continue;
        pages::Subject subject{kind.tag, {}};
        const int editions = qMax(1, kind.headings.size());
        for (int e = 0; e < editions; ++e) {
            pages::Edition edition;
            if (!kind.headings.isEmpty()) edition.heading = kind.headings[e];
            for (int n = 0; n < lessons_per_list; ++n) {
                const int number = (week - 1) * lessons_per_list + n + 1;
                const QString &topic = kind.topics[(number - 1 + 2 * e) % kind.topics.size()];
                const QString title = QStringLiteral("第%1课 %2").arg(number).arg(topic);
                edition.lessons << maker.make(grade, week, kind.tag, e, n, title);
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
    for (const SubjectKind &kind : subject_kinds()) {
        if (!kind.offered(grade, 0)) continue;
        QVector<pages::Lesson> lessons;
        for (int n = 0; n < lessons_per_review; ++n) {
            const QString &topic = kind.topics[n % kind.topics.size()];
            lessons << maker.make(grade, 0, kind.tag, 0, n,
                                  QStringLiteral("第%1讲 %2专题复习").arg(n + 1).arg(topic));
        }
        subjects << pages::subject(kind.tag, lessons);
    }
    return subjects;
}

}  // namespace

DemoContent fill_demo_site(FakeSite &site, const QString &media_dir, const QString &kinds_dir)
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
    if (!kinds_dir.isEmpty()) {
        const QDir kinds(kinds_dir);
        for (const QString &name : kinds.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            if (name == QLatin1String("clear")) continue;  // the ordinary kind is everywhere
            const QString playlist =
                serve_kind(site, kinds.filePath(name), QStringLiteral("/hls/kind_%1/").arg(name));
            if (!playlist.isEmpty()) maker.kinds.append({site.url(playlist), name});
        }
    }
    const QStringList weeks = week_items();
    for (int grade = 1; grade <= 12; ++grade) {
        if (is_review(grade)) {
            site.set_page(week_path(grade, 1), pages::review_page(review_subjects(maker, grade)));
            ++content.pages;
            continue;
        }
        // The grade page is week 1's catalogue and carries the week list; so do the others.
        for (int week = 1; week <= week_count; ++week) {
            site.set_page(week_path(grade, week),
                          pages::week_page(week_subjects(maker, grade, week), weeks));
            ++content.pages;
        }
    }
    return content;
}
