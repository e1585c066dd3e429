#include "fakesite/pages.h"

namespace pages {

namespace {

QByteArray escaped(const QString &text) { return text.toHtmlEscaped().toUtf8(); }

QByteArray page(const QByteArray &title, const QByteArray &body)
{
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
           "</title>\n<link rel=\"stylesheet\" href=\"/css/tbkt.css\">\n"
           "<script src=\"/js/jquery.min.js\"></script>\n</head>\n<body>\n"
           "<div class=\"TopNav Col2\"><ul>"
           "<li><a href=\"/\">首页</a></li><li><a href=\"/tbkt/\">同步课堂</a></li>"
           "<li><a href=\"javascript:void(0);\"><h3>登录</h3></a></li></ul></div>\n"
           "<div class=\"Banner\"><h3>" +
           title + "</h3></div>\n" + body +
           "<div class=\"Footer Col2\"><p>版权所有</p></div>\n</body>\n</html>\n";
}

QByteArray lesson_items(const QVector<Lesson> &lessons)
{
    QByteArray out = "<ul>\n";
    for (const Lesson &lesson : lessons) {
        out += "<li><a href=\"" + escaped(lesson.href) +
               "\" target=\"_blank\">"
               "<img src=\"/img/cover.jpg\"><h3>" +
               escaped(lesson.title) + "</h3><p>主讲教师</p></a></li>\n";
    }
    return out + "</ul>\n";
}

// The tab bar names the subjects in li items outside every section.
QByteArray subject_tabs(const QVector<Subject> &subjects)
{
    QByteArray out = "<div class=\"XueKeTab\"><ul>";
    for (const Subject &s : subjects) out += "<li><span>" + escaped(s.tag) + "</span></li>";
    return out + "</ul></div>\n";
}

QByteArray week_bar(const QStringList &week_items)
{
    QByteArray body =
        "<div class=\"ZhouYi Col2\">\n<div class=\"ZhouYi_Shang\"><ul>"
        "<li>选择周次</li></ul></div>\n<div class=\"ZhouYi_Xia\"><ul>";
    for (const QString &item : week_items)
        body += "<li><a href=\"javascript:void(0);\">" + escaped(item) + "</a></li>";
    return body + "</ul></div>\n</div>\n";
}

}  // namespace

QByteArray grade_page(const QStringList &week_items)
{
    return page("同步课堂", week_bar(week_items));
}

QByteArray week_page(const QVector<Subject> &subjects, const QStringList &week_items)
{
    QByteArray body = week_items.isEmpty() ? QByteArray() : week_bar(week_items);
    body += "<div class=\"Main Col2\">\n" + subject_tabs(subjects);
    for (const Subject &s : subjects) {
        body += "<div class=\"" + escaped(s.tag) + " XueKe\">\n<div class=\"ShengWu\">\n";
        for (const Edition &e : s.editions) {
            if (e.heading) body += "<div class=\"BiYi\">" + escaped(*e.heading) + "</div>\n";
            body += "<div class=\"XueZhong\">\n" + lesson_items(e.lessons) + "</div>\n";
        }
        body += "</div>\n</div>\n";
    }
    return page("同步课堂", body + "</div>\n");
}

QByteArray review_page(const QVector<Subject> &subjects)
{
    QByteArray body = "<div class=\"Main Col2\">\n" + subject_tabs(subjects);
    for (const Subject &s : subjects) {
        body += "<div class=\"" + escaped(s.tag) + " XueKe\">\n<div class=\"XueZhong\">\n";
        for (const Edition &e : s.editions) {
            if (e.heading) body += "<div class=\"BiYi\">" + escaped(*e.heading) + "</div>\n";
            body += lesson_items(e.lessons);
        }
        body += "</div>\n</div>\n";
    }
    return page("复习课程", body + "</div>\n");
}

QByteArray lesson_page(const QString &stream_url)
{
    const QByteArray body =
        "<div class=\"Player Col2\"><div id=\"player\"></div></div>\n"
        "<script type=\"text/javascript\">var share = { title: \"同步课堂\" };</script>\n"
        "<script type=\"text/javascript\">\nvar player = new Player({\n  file: \"" +
        stream_url.toUtf8() + "\",\n  autostart: false\n});\n</script>\n";
    return page("课程播放", body);
}

Subject subject(const QString &tag, const QVector<Lesson> &lessons)
{
    return Subject{tag, {Edition{std::nullopt, lessons}}};
}

QByteArray media_playlist(const QStringList &uris)
{
    QByteArray text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n";
    for (const QString &uri : uris)
        text += "#EXTINF:2.0,\n" + uri.toUtf8() + '\n';
    return text + "#EXT-X-ENDLIST\n";
}

}  // namespace pages
