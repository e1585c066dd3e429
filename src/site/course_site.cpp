#include "site/course_site.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <cstdio>

namespace site {

namespace {

// U+FFFD stands where text read from a file had bytes that are not UTF-8: whatever host
// that leaves is not the one that was written.
bool has_control_space_or_undecodable(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c.isSpace() ||
            c == QChar::ReplacementCharacter)
            return true;
    return false;
}

bool same_site(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

}  // namespace

std::optional<QString> valid_base_url(const QString &candidate)
{
    // Only scheme://host[:port]: the path separator, query, fragment, user info
    // and backslash are refused outright, a trailing "/" included.
    const int authority_start = candidate.indexOf(QLatin1String("://"));
    if (authority_start <= 0 || has_control_space_or_undecodable(candidate)) return std::nullopt;
    const QString authority = candidate.mid(authority_start + 3);
    for (QChar c : {u'/', u'?', u'#', u'@', u'\\'})
        if (authority.contains(c)) return std::nullopt;

    const QUrl url(candidate, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    if (url.host().isEmpty() || !url.userInfo().isEmpty() || !url.path().isEmpty() ||
        url.hasQuery() || url.hasFragment() || url.port() == 0)
        return std::nullopt;
    if (authority.endsWith(u':')) return std::nullopt;  // "host:" with no port number

    QUrl plain;
    plain.setScheme(scheme);
    plain.setHost(url.host());
    plain.setPort(url.port());
    return plain.toString(QUrl::FullyEncoded);
}

namespace {

// The port written in an address ("" when none), found as a browser finds it: after the user
// information and outside an IPv6 literal's brackets.
QString written_port(const QString &address)
{
    const int start = address.indexOf(QLatin1String("://"));
    QString authority = address.mid(start < 0 ? 0 : start + 3);
    const int end = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (end >= 0) authority.truncate(end);
    authority = authority.mid(authority.lastIndexOf(u'@') + 1);
    const int bracket = authority.lastIndexOf(u']');
    const int colon = authority.lastIndexOf(u':');
    return colon > bracket ? authority.mid(colon + 1) : QString();
}

bool usable_port(const QString &port)
{
    if (port.isEmpty()) return true;  // "host:" is the scheme's own port
    bool digits = true;
    for (QChar c : port) digits = digits && c >= u'0' && c <= u'9';
    return digits && port.size() <= 5 && port.toInt() >= 1 && port.toInt() <= 65535;
}

}  // namespace

std::optional<QString> base_from_address(const QString &typed, QString *why, QString *note)
{
    QString text = typed.trimmed();
    if (text.isEmpty()) {
        *why = QStringLiteral("没有填写地址");
        return std::nullopt;
    }
    if (has_control_space_or_undecodable(text)) {
        *why = QStringLiteral("地址中间不能有空格或控制字符");
        return std::nullopt;
    }
    // A browser reads a backslash before the query as a slash in an http(s) address, so
    // "http://host\@evil/" is the host "host".
    const int query = text.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    for (int i = 0; i < (query < 0 ? text.size() : query); ++i)
        if (text[i] == u'\\') text[i] = u'/';
    // "host:8080" would read as the scheme "host": a scheme counts only with its "//".
    if (!text.contains(QLatin1String("://"))) text.prepend(QStringLiteral("http://"));
    const QUrl url(text, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        *why = QStringLiteral("只能使用 http:// 或 https:// 开头的地址");
        return std::nullopt;
    }
    if (!usable_port(written_port(text)) || (url.isValid() && url.port() == 0)) {
        *why = QStringLiteral("端口号不对");
        return std::nullopt;
    }
    if (!url.isValid() || url.host().isEmpty()) {
        *why = QStringLiteral("地址里没有可用的主机名");
        return std::nullopt;
    }
    QUrl plain;
    plain.setScheme(scheme);
    plain.setHost(url.host());
    plain.setPort(url.port());
    const auto valid = valid_base_url(plain.toString(QUrl::FullyEncoded));
    if (!valid) {
        *why = QStringLiteral("地址里没有可用的主机名");
        return std::nullopt;
    }
    if (note && !url.userInfo().isEmpty()) *note = QStringLiteral("地址里的用户名和密码没有保存");
    return valid;
}

namespace {

QString saved_base;
QString demo_from;
QString demo_to;

QString moved(const QString &base)
{
    return !demo_to.isEmpty() && base == demo_from ? demo_to : base;
}

// Warns once a run for each bad value, not on every page fetch: a bad saved address and a
// bad KORVANE_BASE_URL are both looked at on every one.
void warn_bad_address(const char *where, const QString &wanted, const QString &used)
{
    static QSet<QString> warned;
    const QString key = QLatin1String(where) + QLatin1Char('\n') + wanted;
    if (warned.contains(key)) return;
    warned.insert(key);
    std::fprintf(stderr,
                 "korvane: %s \"%s\" is not a plain http(s)://host[:port] address; using %s\n",
                 where, wanted.toLocal8Bit().constData(), used.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString saved_or_default()
{
    const QString fallback = QString::fromLatin1(default_base_url);
    if (saved_base.isEmpty()) return fallback;
    if (const auto valid = valid_base_url(saved_base)) return *valid;
    warn_bad_address("the saved course site", saved_base, fallback);
    return fallback;
}

}  // namespace

void set_saved_base_url(const QString &address) { saved_base = address; }

void set_demo_moved(const QString &from, const QString &to)
{
    // Moved once more: still from the address the base in force names.
    if (demo_to.isEmpty() || from != demo_to) demo_from = from;
    demo_to = to;
}

QString base_url()
{
    if (!qEnvironmentVariableIsSet("KORVANE_BASE_URL")) return moved(saved_or_default());
    const QString wanted = qEnvironmentVariable("KORVANE_BASE_URL");
    if (const auto valid = valid_base_url(wanted)) return moved(*valid);
    const QString used = saved_or_default();
    warn_bad_address("KORVANE_BASE_URL", wanted, used);
    return moved(used);
}

QString page_path(int grade_id, int week_index)
{
    const QString week = QString::number(week_index);
    if (grade_id >= 1 && grade_id <= 6)
        return QStringLiteral("/tbkt/tbktxx%1%2/index.html").arg(grade_id).arg(week);
    if (grade_id >= 7 && grade_id <= 9)
        return QStringLiteral("/tbkt/tbktcz%1%2/index.html").arg(grade_id - 6).arg(week);
    if (grade_id == 10) return QStringLiteral("/tbkt/yktczzkfx/index.html");
    if (grade_id == 11) return QStringLiteral("/tbkt/tbktgz1%1/index.html").arg(week);
    if (grade_id == 12) return QStringLiteral("/tbkt/yktgzgkfx/index.html");
    return QString();  // no page for grade 0 or an unknown grade
}

std::optional<QString> site_url(const QString &base, const QString &path)
{
    if (!path.startsWith(u'/') || path.startsWith(QLatin1String("//")) || path.contains(u'\\'))
        return std::nullopt;
    for (QChar c : path)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return std::nullopt;
    const auto site = valid_base_url(base);
    if (!site) return std::nullopt;

    const QUrl base_parsed(*site);
    const QUrl joined(*site + path, QUrl::TolerantMode);
    if (!joined.isValid() || !same_site(joined, base_parsed) || !joined.userInfo().isEmpty())
        return std::nullopt;
    return joined.toString(QUrl::FullyEncoded);
}

const net::Headers &page_headers()
{
    static const net::Headers headers = {
        {"User-Agent",
         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/72.0.3626.81 Safari/537.36"},
        {"Accept",
         "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/apng,*/*;q=0.8,"
         "application/signed-exchange;v=b3;q=0.9"},
    };
    return headers;
}

}  // namespace site
