#include "net/transfer.h"

#include <curl/curl.h>

#include <QFile>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// The pump is a Qt event loop pass: cheap, but not worth running for every socket wake-up.
constexpr auto pump_interval = std::chrono::milliseconds(20);
constexpr int poll_wait_ms = 25;
constexpr long receive_buffer_bytes = 256 * 1024;

Limits &current_limits()
{
    static Limits l;
    return l;
}

}  // namespace

// Where the body bytes go, and what went wrong with them. Callbacks only touch this.
struct TransferSink {
    CURL *easy = nullptr;
    QByteArray *buffer = nullptr;  // page body
    qint64 cap = -1;
    QFile *file = nullptr;  // segment body
    qint64 body_bytes = 0;
    qint64 header_bytes = 0;
    int requests_sent = 0;
    long bad_status = 0;
    bool too_large = false;
    bool write_failed = false;
    int write_errno = 0;
    bool any_status = false;  // keep an error response's body too
    QByteArray content_type;
    QByteArray content_encoding;
    QByteArray content_range;
};

namespace {

using Sink = TransferSink;

bool is_success(long status) { return status >= 200 && status < 300; }

size_t on_body(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<Sink *>(user);
    const size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
    if (!is_success(status) && !sink->any_status) {
        // An error page is not worth receiving, and must never land in the target file.
        sink->bad_status = status;
        return CURL_WRITEFUNC_ERROR;
    }
    sink->body_bytes += qint64(n);
    if (sink->buffer) {
        if (sink->cap >= 0 && sink->body_bytes > sink->cap) {
            sink->too_large = true;
            return CURL_WRITEFUNC_ERROR;
        }
        sink->buffer->append(data, int(n));
    } else if (sink->file && sink->file->write(data, qint64(n)) != qint64(n)) {
        sink->write_failed = true;
        sink->write_errno = errno;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

size_t on_header(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<Sink *>(user);
    const size_t n = size * count;
    sink->header_bytes += qint64(n);
    const QByteArray line(data, int(n));
    if (line.startsWith("HTTP/")) {
        // A new response (after a redirect, say): only the last one's headers count.
        sink->content_type.clear();
        sink->content_encoding.clear();
        sink->content_range.clear();
    }
    const int colon = line.indexOf(':');
    if (colon > 0) {
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-type") sink->content_type = value;
        if (name == "content-encoding") sink->content_encoding = value;
        if (name == "content-range") sink->content_range = value;
    }
    return n;
}

// Runs once the connection stands and the request is about to go out: the stall clock starts here.
int on_request(void *user, char *, char *, int, int)
{
    ++static_cast<Sink *>(user)->requests_sent;
    return CURL_PREREQFUNC_OK;
}

struct SlistFree {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

struct EasyFree {
    void operator()(CURL *e) const { curl_easy_cleanup(e); }
};
struct MultiFree {
    void operator()(CURLM *m) const { curl_multi_cleanup(m); }
};

QString curl_phrase(CURLcode code)
{
    switch (code) {
        case CURLE_COULDNT_CONNECT:
            return QStringLiteral("connection refused");
        case CURLE_COULDNT_RESOLVE_HOST:
            return QStringLiteral("host not found");
        case CURLE_PARTIAL_FILE:
            return QStringLiteral("body shorter than announced");
        case CURLE_RECV_ERROR:
            return QStringLiteral("connection broken while receiving");
        case CURLE_SEND_ERROR:
            return QStringLiteral("connection broken while sending");
        case CURLE_GOT_NOTHING:
            return QStringLiteral("empty reply from server");
        case CURLE_TOO_MANY_REDIRECTS:
            return QStringLiteral("too many redirects");
        case CURLE_UNSUPPORTED_PROTOCOL:
            return QStringLiteral("only http and https are allowed");
        case CURLE_URL_MALFORMAT:
            return QStringLiteral("invalid address");
        case CURLE_FILESIZE_EXCEEDED:
            return QStringLiteral("page too large");
        case CURLE_OPERATION_TIMEDOUT:
            return QStringLiteral("timed out");
        default:
            return QString::fromUtf8(curl_easy_strerror(code));
    }
}

QString describe(CURLcode code, const char *detail)
{
    const QString phrase = curl_phrase(code);
    const QString more = QString::fromUtf8(detail).trimmed();
    return more.isEmpty() ? phrase : phrase + QStringLiteral(" (") + more + QLatin1Char(')');
}

void set_common_options(CURL *easy, Sink &sink, char *error_buffer)
{
    const Limits l = limits();
    // Rounded up: libcurl's own check is a backstop to the finer one in the loop.
    const long stall_s = std::max(1L, (l.effective_stall_ms() + 999) / 1000);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, l.max_redirects);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, l.connect_timeout_ms);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stall_s);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_request);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &sink);
    // libcurl's 16 KiB default costs a poll and a perform pass per 16 KiB of body.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
}

// Drives one transfer on easy through multi. The caller has set the address and the sink.
Result run(CURL *easy, CURLM *multi, Sink &sink, const Pump &pump)
{
    char error_buffer[CURL_ERROR_SIZE] = {};
    set_common_options(easy, sink, error_buffer);
    const auto stall = std::chrono::milliseconds(limits().effective_stall_ms());

    Result r;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        r.reason = QStringLiteral("transfer could not start");
        return r;
    }

    bool stalled = false;
    bool aborted = false;
    bool broken = false;
    qint64 seen = -1;
    auto last_progress = Clock::now();
    auto last_pump = last_progress;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            broken = true;
            break;
        }
        if (running == 0) break;
        auto now = Clock::now();
        const qint64 progress = sink.body_bytes + sink.header_bytes + sink.requests_sent;
        if (progress != seen) {
            seen = progress;
            last_progress = now;
        } else if (sink.requests_sent > 0 && now - last_progress >= stall) {
            stalled = true;
            break;
        }
        if (pump && now - last_pump >= pump_interval) {
            const bool go_on = pump();
            const auto after = Clock::now();
            // Time spent in the pump (a modal dialog, say) is not the server's silence.
            last_progress += after - now;
            last_pump = after;
            if (!go_on) {
                aborted = true;
                break;
            }
        }
        curl_multi_poll(multi, nullptr, 0, poll_wait_ms, nullptr);
    }

    CURLcode code = CURLE_OK;
    bool done = false;
    int queued = 0;
    while (CURLMsg *msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
            code = msg->data.result;
            done = true;
        }
    }

    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &r.status);
    r.curl_code = int(code);
    r.os_error = sink.write_errno;
    char *effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        r.final_url = QString::fromUtf8(effective);
    curl_multi_remove_handle(multi, easy);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);  // the buffer dies with this frame
    r.content_type = sink.content_type;
    r.content_encoding = sink.content_encoding;
    r.content_range = sink.content_range;

    if (aborted) {
        r.outcome = Outcome::aborted;
        r.reason = QStringLiteral("aborted");
    } else if (stalled) {
        r.outcome = Outcome::timed_out;
        r.reason = QStringLiteral("timed out: no data for %1 ms").arg(stall.count());
    } else if (broken || !done) {
        r.reason = QStringLiteral("transfer broke off");
    } else if (sink.bad_status != 0) {
        r.status = sink.bad_status;
        r.reason = QStringLiteral("HTTP %1").arg(sink.bad_status);
    } else if (sink.too_large) {
        r.reason = QStringLiteral("page too large");
    } else if (sink.write_failed) {
        r.reason = QStringLiteral("cannot write %1").arg(sink.file->fileName());
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        r.outcome = Outcome::timed_out;
        r.reason = describe(code, error_buffer);
    } else if (code != CURLE_OK) {
        r.reason = describe(code, error_buffer);
    } else if (!is_success(r.status) && !sink.any_status) {
        r.reason = QStringLiteral("HTTP %1").arg(r.status);
    } else {
        r.outcome = Outcome::ok;
    }
    return r;
}

Result refuse(const QString &url)
{
    Result r;
    r.reason = url.isEmpty() ? QStringLiteral("empty address")
                             : QStringLiteral("not an http or https address: %1").arg(url);
    return r;
}

QByteArray encoded(const QString &url) { return QUrl(url).toEncoded(); }

}  // namespace

void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Limits limits() { return current_limits(); }

void set_limits(const Limits &l) { current_limits() = l; }

bool is_http_url(const QString &url)
{
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    return u.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !u.host().isEmpty();
}

Result get_page(const QString &url, const Headers &headers, bool any_status)
{
    if (!is_http_url(url)) return refuse(url);
    global_init();
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
    if (!easy || !multi) {
        Result r;
        r.reason = QStringLiteral("transfer could not start");
        return r;
    }

    Slist list;
    for (const auto &h : headers) {
        // "Name;" is libcurl's way to send a header with an empty value.
        const QByteArray line = h.second.isEmpty() ? h.first + ';' : h.first + ": " + h.second;
        curl_slist *grown = curl_slist_append(list.get(), line.constData());
        if (grown) {
            list.release();
            list.reset(grown);
        }
    }

    QByteArray body;
    Sink sink;
    sink.easy = easy.get();
    sink.buffer = &body;
    sink.cap = limits().max_page_bytes;
    sink.any_status = any_status;
    const QByteArray address = encoded(url);
    curl_easy_setopt(easy.get(), CURLOPT_URL, address.constData());
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(easy.get(), CURLOPT_MAXFILESIZE_LARGE, curl_off_t(sink.cap));

    Result r = run(easy.get(), multi.get(), sink, Pump());
    if (r.ok()) r.body = body;
    return r;
}

struct SegmentSession::Impl {
    std::unique_ptr<CURLM, MultiFree> multi;  // holds the kept-alive connection between fetches
    std::unique_ptr<CURL, EasyFree> easy;
    long connections = 0;
    bool busy = false;
};

SegmentSession::SegmentSession() : d(new Impl)
{
    global_init();
    d->multi.reset(curl_multi_init());
    d->easy.reset(curl_easy_init());
}

SegmentSession::~SegmentSession()
{
    // libcurl wants the multi handle gone before the easy handle it served.
    d->multi.reset();
    d->easy.reset();
}

// Refuses what the session cannot take now; an empty reason means it may go ahead.
Result SegmentSession::start(const QString &url)
{
    if (!is_http_url(url)) return refuse(url);
    Result r;
    if (!d->easy || !d->multi) {
        r.reason = QStringLiteral("transfer could not start");
    } else if (d->busy) {
        // A pump handler reached back into the same session.
        r.reason = QStringLiteral("segment transfer already running");
    } else {
        r.outcome = Outcome::ok;
    }
    return r;
}

Result SegmentSession::perform(TransferSink &sink, const Pump &pump)
{
    sink.easy = d->easy.get();
    d->busy = true;
    Result r = run(d->easy.get(), d->multi.get(), sink, pump);
    d->busy = false;
    long opened = 0;
    if (curl_easy_getinfo(d->easy.get(), CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK)
        d->connections += opened;
    return r;
}

Result SegmentSession::fetch_to_file(const QString &url, const QString &path, const Pump &pump,
                                     const QByteArray &range)
{
    Result r = start(url);
    if (!r.ok()) return r;

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        r.os_error = errno;
        r.outcome = Outcome::failed;
        r.reason = QStringLiteral("cannot write %1").arg(path);
        return r;
    }

    Sink sink;
    sink.file = &file;
    const QByteArray address = encoded(url);
    curl_easy_setopt(d->easy.get(), CURLOPT_URL, address.constData());
    curl_easy_setopt(d->easy.get(), CURLOPT_MAXFILESIZE_LARGE, curl_off_t(0));
    curl_easy_setopt(d->easy.get(), CURLOPT_RANGE, range.isEmpty() ? nullptr : range.constData());
    r = perform(sink, pump);
    curl_easy_setopt(d->easy.get(), CURLOPT_RANGE, nullptr);  // the handle serves other fetches

    if (!file.flush() && r.ok()) {
        r.os_error = errno;
        r.outcome = Outcome::failed;
        r.reason = QStringLiteral("cannot write %1").arg(path);
    }
    file.close();
    return r;
}

Result SegmentSession::fetch(const QString &url, const Pump &pump)
{
    Result r = start(url);
    if (!r.ok()) return r;

    QByteArray body;
    Sink sink;
    sink.buffer = &body;
    sink.cap = limits().max_page_bytes;
    const QByteArray address = encoded(url);
    curl_easy_setopt(d->easy.get(), CURLOPT_URL, address.constData());
    curl_easy_setopt(d->easy.get(), CURLOPT_MAXFILESIZE_LARGE, curl_off_t(sink.cap));
    r = perform(sink, pump);
    if (r.ok()) r.body = body;
    return r;
}

long SegmentSession::connections_opened() const { return d->connections; }

}  // namespace net
