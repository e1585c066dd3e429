#include "net/job.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <utility>

#include "net/body_inflater.h"
#include "platform/file_io.h"
#ifdef _WIN32
#include "platform/errno_win.h"
#include "platform/handle_win.h"
#endif

namespace net {

namespace {

// libcurl's 16 KiB default costs an event-loop pass per 16 KiB of body.
constexpr long receive_buffer_bytes = 256 * 1024;

bool is_success(long status) { return status >= 200 && status < 300; }

// Bytes that are not HTTP where a status line belongs.
bool garbled_reply(CURLcode code, long status)
{
    return (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_WEIRD_SERVER_REPLY) && status == 0;
}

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
        case CURLE_WEIRD_SERVER_REPLY:
            return QStringLiteral("not an HTTP reply");
        case CURLE_UNSUPPORTED_PROTOCOL:
            return QStringLiteral("only http and https are allowed");
        case CURLE_URL_MALFORMAT:
            return QStringLiteral("invalid address");
        case CURLE_FILESIZE_EXCEEDED:
            return QStringLiteral("page too large");
        case CURLE_OPERATION_TIMEDOUT:
            return QStringLiteral("timed out");
        case CURLE_HTTP2_STREAM:
            return QStringLiteral("HTTP/2 stream reset by the server");
        case CURLE_HTTP2:
            return QStringLiteral("HTTP/2 connection broken");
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

}  // namespace

// Where the body bytes go, and what went wrong with them. Callbacks only touch this.
struct Job::Sink {
    Job *job = nullptr;
    QByteArray *buffer = nullptr;
    qint64 cap = -1;
    int fd = -1;
    bool may_inflate = false;
    bool body_started = false;
    std::unique_ptr<BodyInflater> inflater;
    BodyFault fault = BodyFault::none;
    qint64 body_bytes = 0;
    qint64 header_bytes = 0;
    int requests_sent = 0;
    long bad_status = 0;
    bool too_large = false;
    bool write_failed = false;
    int write_errno = 0;
    bool hold_when_full = false;
    bool short_of_room = false;
    long sockets_opened = 0;
    bool one_connection = false;
    // Streams the host's connection carries now, counted by the driver; unset before it runs.
    std::function<int()> streams_in_use;
    int refused_streams = 0;  // a second connection was held back while the first had these
    bool read_before_request = false;  // the connection stood before any request went out

    // What one attempt saw, forgotten before the next.
    void restart()
    {
        body_bytes = header_bytes = 0;
        requests_sent = 0;
        bad_status = 0;
        too_large = write_failed = false;
        write_errno = 0;
        refused_streams = 0;
        read_before_request = false;
    }
};

namespace {

#ifdef _WIN32
// On the handle itself, so that a full disk reads as every other file call reads it.
qint64 seek(int fd, qint64 offset, int whence)
{
    const HANDLE h = platform::handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    LARGE_INTEGER to{}, at{};
    to.QuadPart = offset;
    const DWORD from = whence == SEEK_SET   ? FILE_BEGIN
                       : whence == SEEK_CUR ? FILE_CURRENT
                                            : FILE_END;
    if (!SetFilePointerEx(h, to, &at, from)) {
        platform::set_errno_from_last_error();
        return -1;
    }
    return at.QuadPart;
}

qint64 write_some(int fd, const char *data, size_t n)
{
    const HANDLE h = platform::handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    DWORD done = 0;
    if (!WriteFile(h, data, DWORD(qMin<size_t>(n, 1u << 30)), &done, nullptr)) {
        platform::set_errno_from_last_error();
        return -1;
    }
    return qint64(done);
}
#else
qint64 seek(int fd, qint64 offset, int whence) { return ::lseek(fd, off_t(offset), whence); }
qint64 write_some(int fd, const char *data, size_t n) { return ::write(fd, data, n); }
#endif

bool write_all(int fd, const char *data, size_t n)
{
    while (n > 0) {
        const qint64 put = write_some(fd, data, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        n -= size_t(put);
    }
    return true;
}

QString fault_reason(BodyFault fault)
{
    return fault == BodyFault::too_large ? QStringLiteral("body inflates past its bound")
                                         : QStringLiteral("compressed body cannot be inflated");
}

bool failed_step(Job::Sink &sink, BodyInflater::Step step)
{
    switch (step) {
        case BodyInflater::Step::ok:
            return false;
        case BodyInflater::Step::corrupt:
            sink.fault = BodyFault::undecodable;
            break;
        case BodyInflater::Step::too_large:
            sink.fault = BodyFault::too_large;
            break;
        case BodyInflater::Step::write_failed:
            sink.write_failed = true;
            sink.write_errno = errno;
            break;
    }
    return true;
}

// Inflating here, a received chunk at a time, keeps every call short and leaves no
// compressed copy on disk.
bool write_body(Job::Sink &sink, const char *data, size_t n)
{
    if (!sink.body_started) {
        sink.body_started = true;
        const QByteArray &encoding = sink.job->result.content_encoding;
        if (sink.may_inflate && BodyInflater::handles(encoding)) {
            const int fd = sink.fd;
            sink.inflater = std::make_unique<BodyInflater>(
                encoding, [fd](const char *d, size_t size) { return write_all(fd, d, size); },
                limits().max_inflated_bytes);
        }
    }
    if (sink.inflater) return !failed_step(sink, sink.inflater->feed(data, n));
    if (write_all(sink.fd, data, n)) return true;
    sink.write_failed = true;
    sink.write_errno = errno;
    return false;
}

size_t on_body(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<Job::Sink *>(user);
    const size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(sink->job->handle(), CURLINFO_RESPONSE_CODE, &status);
    if (!sink->job->accepts(status)) {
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
    } else if (sink->fd >= 0) {
        const qint64 before = sink->hold_when_full ? seek(sink->fd, 0, SEEK_CUR) : qint64(-1);
        if (write_body(*sink, data, n)) return n;
        const bool full = platform::is_disk_full(sink->write_errno);
        // The chunk is taken back off the file; libcurl hands it over again on resume.
        if (!full || before < 0 || sink->inflater || !platform::set_size(sink->fd, before) ||
            seek(sink->fd, before, SEEK_SET) != before)
            return CURL_WRITEFUNC_ERROR;
        sink->write_failed = false;
        sink->write_errno = 0;
        sink->body_bytes -= qint64(n);
        sink->short_of_room = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    return n;
}

size_t on_header(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<Job::Sink *>(user);
    const size_t n = size * count;
    sink->header_bytes += qint64(n);
    const QByteArray line = QByteArray(data, int(n)).trimmed();
    Result &r = sink->job->result;
    if (line.startsWith("HTTP/")) {
        // A new response (after a redirect, say): only the last one's headers count.
        r.content_encoding.clear();
        r.content_range.clear();
    }
    const QByteArray lower = line.toLower();
    if (lower.startsWith("content-encoding:")) r.content_encoding = line.mid(17).trimmed();
    if (lower.startsWith("content-range:")) r.content_range = line.mid(14).trimmed();
    // The blank line ends a head; a final (non-1xx, non-redirect) one is a response.
    if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
        long status = 0;
        curl_easy_getinfo(sink->job->handle(), CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && !(status >= 300 && status < 400)) {
            long version = 0;
            curl_easy_getinfo(sink->job->handle(), CURLINFO_HTTP_VERSION, &version);
            r.http2 = version == CURL_HTTP_VERSION_2_0;
            sink->job->response_seen = true;
        }
    }
    return n;
}

// Runs once the connection stands and the request is about to go out.
int on_request(void *user, char *, char *, int, int)
{
    ++static_cast<Job::Sink *>(user)->requests_sent;
    return CURL_PREREQFUNC_OK;
}

// Every connection a job opens passes here: counted, or held back when the job is to be one
// more stream of its host's HTTP/2 connection. A transfer that waits for multiplexing
// (CURLOPT_PIPEWAIT) asks for a connection of its own only when the one there takes no
// more streams: it is full at the server's limit, or going away.
curl_socket_t on_open_socket(void *user, curlsocktype purpose, curl_sockaddr *address)
{
    auto *sink = static_cast<Job::Sink *>(user);
    if (purpose == CURLSOCKTYPE_IPCXN && sink->one_connection && sink->requests_sent == 0 &&
        sink->streams_in_use) {
        const int streams = sink->streams_in_use();
        if (streams > 0) {
            sink->refused_streams = streams;
            return CURL_SOCKET_BAD;
        }
    }
#ifdef _WIN32
    // Overlapped, as winsock's own socket() makes it; never inherited by a started program.
    const curl_socket_t fd =
        WSASocketW(address->family, address->socktype, address->protocol, nullptr, 0,
                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
#else
    const curl_socket_t fd =
        socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
#endif
    if (fd != CURL_SOCKET_BAD) ++sink->sockets_opened;
    return fd;
}

}  // namespace

Job::Job(Kind kind, const QByteArray &url)
    : sink(new Sink), kind_(kind), easy(curl_easy_init()), url(url), limits(net::limits())
{
    sink->job = this;
    const QUrl parsed(QString::fromUtf8(url));
    origin_ = parsed.scheme().toLower() + QLatin1String("://") + parsed.host().toLower() +
              QLatin1Char(':') + QString::number(parsed.port(-1));
    if (!easy) {
        refused = QStringLiteral("no libcurl handle");
        return;
    }
    // Each of these keeps a rule (only http and https, bounded redirects and waits, bodies
    // judged and capped by our callbacks, the server's certificate checked): a libcurl that
    // refuses one gets no transfer.
    require(CURLOPT_PRIVATE, "CURLOPT_PRIVATE", static_cast<void *>(this));
    require(CURLOPT_URL, "CURLOPT_URL", this->url.constData());
    require(CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL", 1L);
    require(CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", "http,https");
    require(CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR", "http,https");
    // Bytes without a status line are a broken reply, never a body.
    require(CURLOPT_HTTP09_ALLOWED, "CURLOPT_HTTP09_ALLOWED", 0L);
    require(CURLOPT_MAXREDIRS, "CURLOPT_MAXREDIRS", limits.max_redirects);
    require(CURLOPT_CONNECTTIMEOUT_MS, "CURLOPT_CONNECTTIMEOUT_MS", limits.connect_timeout_ms);
    require(CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", 1L);
    require(CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", 2L);
    if (!limits.ca_file.isEmpty())
        require(CURLOPT_CAINFO, "CURLOPT_CAINFO", limits.ca_file.constData());
    require(CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", on_body);
    require(CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA", static_cast<void *>(sink.get()));
    require(CURLOPT_HEADERFUNCTION, "CURLOPT_HEADERFUNCTION", on_header);
    require(CURLOPT_HEADERDATA, "CURLOPT_HEADERDATA", static_cast<void *>(sink.get()));
    // The stall bound starts counting when the request goes out.
    require(CURLOPT_PREREQFUNCTION, "CURLOPT_PREREQFUNCTION", on_request);
    require(CURLOPT_PREREQDATA, "CURLOPT_PREREQDATA", static_cast<void *>(sink.get()));
    require(CURLOPT_OPENSOCKETFUNCTION, "CURLOPT_OPENSOCKETFUNCTION", on_open_socket);
    require(CURLOPT_OPENSOCKETDATA, "CURLOPT_OPENSOCKETDATA", static_cast<void *>(sink.get()));
    // A new transfer waits to share a connection that is being set up, rather than open
    // one more to the host.
    require(CURLOPT_PIPEWAIT, "CURLOPT_PIPEWAIT", 1L);

    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
    // A transfer ended during a name lookup leaves the lookup's thread behind instead of
    // waiting for it: a stop takes effect at once, whatever the resolver is doing.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
    // HTTP/2 where an https server offers it; several segments then share one connection.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
}

template <typename T>
void Job::require(CURLoption option, const char *name, T value)
{
    if (curl_easy_setopt(easy, option, value) != CURLE_OK && refused.isEmpty())
        refused = QStringLiteral("libcurl refused %1").arg(QLatin1String(name));
}

Job::~Job()
{
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
}

void Job::set_headers(const Headers &headers)
{
    for (const auto &h : headers) {
        // "Name;" is libcurl's way to send a header with an empty value.
        const QByteArray line = h.second.isEmpty() ? h.first + ';' : h.first + ": " + h.second;
        if (curl_slist *grown = curl_slist_append(header_list, line.constData()))
            header_list = grown;
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
}

void Job::set_range(qint64 offset, qint64 length)
{
    range = QByteArray::number(offset) + '-';
    if (length > 0) range += QByteArray::number(offset + length - 1);
    require(CURLOPT_RANGE, "CURLOPT_RANGE", range.constData());
}

bool Job::accepts(long status) const
{
    if (any_status) return true;
    // A plain request's 206 is delivered for the caller to judge (it names what went
    // wrong); a ranged request's 200 only when the range starts the file, where the
    // whole file may be just the asked bytes.
    if (range.isEmpty()) return is_success(status);
    return status == 206 || (status == 200 && range.startsWith("0-"));
}

void Job::keep_to_one_connection() { sink->one_connection = true; }

void Job::hold_writes_on_full_disk() { sink->hold_when_full = true; }

bool Job::short_of_room() const { return sink->short_of_room; }

bool Job::resume_writing()
{
    if (!sink->short_of_room) return true;
    sink->short_of_room = false;
    room_reported = false;
    // The pause was the disk's, not the server's silence.
    last_progress = Clock::now();
    samples.clear();
    // The kept bytes may be written from inside this call, and may meet the disk full again.
    curl_easy_pause(easy, CURLPAUSE_CONT);
    return !sink->short_of_room;
}

void Job::count_streams_with(std::function<int()> count)
{
    sink->streams_in_use = std::move(count);
}

bool Job::request_sent() const { return sink->requests_sent > 0; }

void Job::note_read_wanted()
{
    if (sink->requests_sent == 0) sink->read_before_request = true;
}
void Job::connect_only()
{
    only_connect = true;
    require(CURLOPT_CONNECT_ONLY, "CURLOPT_CONNECT_ONLY", 1L);
    require(CURLOPT_FRESH_CONNECT, "CURLOPT_FRESH_CONNECT", 1L);
    require(CURLOPT_FORBID_REUSE, "CURLOPT_FORBID_REUSE", 1L);
}

void Job::to_buffer(qint64 cap)
{
    sink->buffer = &body;
    sink->cap = cap;
    require(CURLOPT_MAXFILESIZE_LARGE, "CURLOPT_MAXFILESIZE_LARGE", curl_off_t(cap));
}

bool Job::to_file(int fd)
{
    // A truncation, even of an empty file, makes ext4 write the file out when it closes,
    // and every later removal of the file then waits for the disk: truncate only when
    // there is something to remove (a retry).
    const qint64 size = platform::file_size(fd);
    if (size < 0) return false;
    if (size != 0 && !platform::set_size(fd, 0)) return false;
    if (seek(fd, 0, SEEK_SET) != 0) return false;
    sink->fd = fd;
    // A part of a compressed resource cannot be inflated on its own.
    sink->may_inflate = range.isEmpty();
    return true;
}

qint64 Job::body_bytes_received() const { return sink->body_bytes; }

void Job::started(Clock::time_point now)
{
    start_time = now;
    last_progress = now;
}

void Job::credit(Clock::duration away)
{
    start_time += away;
    last_progress += away;
    for (auto &s : samples) s.first += away;
}

long Job::shortest_bound_ms() const
{
    long bound = limits.effective_stall_ms();
    bound = std::min(bound, kind_ == Kind::page ? limits.effective_deadline_ms()
                                                : limits.effective_min_speed_ms());
    return std::max(1L, bound);
}

QString Job::overdue(Clock::time_point now)
{
    using std::chrono::milliseconds;
    if (sink->short_of_room) {
        last_progress = now;
        samples.clear();
        return QString();
    }
    if (kind_ == Kind::page && now - start_time >= milliseconds(limits.effective_deadline_ms()))
        return QStringLiteral("timed out: no complete answer within %1 ms")
            .arg(limits.effective_deadline_ms());
    // Until the request goes out, libcurl's connect time-out bounds the wait.
    if (sink->requests_sent == 0) {
        last_progress = now;
        return QString();
    }
    const qint64 progress = sink->body_bytes + sink->header_bytes + sink->requests_sent;
    if (progress != seen_progress) {
        seen_progress = progress;
        last_progress = now;
    } else if (now - last_progress >= milliseconds(limits.effective_stall_ms())) {
        return QStringLiteral("timed out: no data for %1 ms").arg(limits.effective_stall_ms());
    }
    if (kind_ == Kind::segment && limits.min_speed_bytes > 0) {
        const auto window = milliseconds(limits.effective_min_speed_ms());
        samples.emplace_back(now, sink->body_bytes);
        while (samples.size() > 1 && samples[1].first <= now - window) samples.pop_front();
        const auto &[since, bytes] = samples.front();
        const auto span = std::chrono::duration_cast<milliseconds>(now - since).count();
        if (now - since >= window &&
            (sink->body_bytes - bytes) * 1000 < limits.min_speed_bytes * span)
            return QStringLiteral("timed out: below %1 bytes/s for %2 ms")
                .arg(limits.min_speed_bytes)
                .arg(span);
    }
    return QString();
}

void Job::collect_info()
{
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
    char *effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        result.final_url = QString::fromUtf8(effective);
    // Counted where the sockets open: libcurl's own count misses the fresh connection of a
    // request it sent again after a kept-alive one had died.
    connects = sink->sockets_opened;
    result.opened_connection = connects > 0;
    result.body_bytes = sink->body_bytes;
    long version = 0;
    if (curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK && version != 0)
        result.http2 = version == CURL_HTTP_VERSION_2_0;
    char *type = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        result.content_type = QByteArray(type);
    // Seconds, from a number or any of the three HTTP date forms; 0 for none, or one that
    // is not understood, or a date already past.
    curl_off_t retry_after = 0;
    result.retry_after_ms = -1;
    if (curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK && retry_after > 0)
        result.retry_after_ms = qint64(std::min<curl_off_t>(retry_after, 24 * 3600)) * 1000;
}

bool Job::stuck_in_handshake() const
{
    // Before the request, a plain http connection is only waited on to be writable.
    return sink->requests_sent == 0 && sink->read_before_request && url.startsWith("https:");
}

bool Job::broke_before_body(int curl_code) const
{
    const auto code = CURLcode(curl_code);
    if (sink->requests_sent == 0 || sink->body_bytes > 0 || sink->bad_status != 0 ||
        sink->too_large || sink->write_failed)
        return false;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (garbled_reply(code, status)) return true;
    const bool lost = code == CURLE_GOT_NOTHING || code == CURLE_RECV_ERROR ||
                      code == CURLE_SEND_ERROR || code == CURLE_PARTIAL_FILE;
    return lost && (status == 0 || accepts(status));
}

bool Job::rearm_on_fresh_connection(int curl_code, Clock::time_point now)
{
    if (retried_fresh || !broke_before_body(curl_code)) return false;
    long opened = 0;
    if (curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &opened) != CURLE_OK || opened != 0)
        return false;
    // The same file, emptied and rewound: nothing of the broken attempt stays in front.
    if (sink->fd >= 0 && !to_file(sink->fd)) return false;
    retried_fresh = true;
    sink->restart();
    body.clear();
    result = Result();
    response_seen = false;
    seen_progress = -1;
    samples.clear();
    started(now);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    return true;
}

void Job::finish(int curl_code)
{
    const auto code = CURLcode(curl_code);
    collect_info();
    Result &r = result;
    r.outcome = Outcome::failed;
    r.curl_code = int(code);
    if (sink->bad_status != 0) {
        r.status = sink->bad_status;
        r.reason = QStringLiteral("HTTP %1").arg(sink->bad_status);
    } else if (sink->too_large) {
        r.reason = QStringLiteral("page too large");
    } else if (sink->fault != BodyFault::none) {
        r.body_fault = sink->fault;
        r.reason = fault_reason(sink->fault);
    } else if (sink->refused_streams > 0) {
        r.stream_limit = sink->refused_streams;
        r.reason = QStringLiteral("the HTTP/2 connection carries %1 streams already")
                       .arg(sink->refused_streams);
    } else if (sink->write_failed) {
        r.os_error = sink->write_errno;
        r.reason = QStringLiteral("cannot write the file");
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        r.outcome = Outcome::timed_out;
        r.reason = describe(code, error_buffer);
        r.handshake_unfinished = stuck_in_handshake();
    } else if (code != CURLE_OK) {
        r.garbled = garbled_reply(code, r.status);
        r.reason = r.garbled ? QStringLiteral("not an HTTP reply (%1)")
                                   .arg(QString::fromUtf8(error_buffer).trimmed())
                             : describe(code, error_buffer);
        if (code == CURLE_PEER_FAILED_VERIFICATION)
            curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &r.certificate_check);
        r.connection_lost = code == CURLE_COULDNT_CONNECT || code == CURLE_RECV_ERROR ||
                            code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING ||
                            code == CURLE_PARTIAL_FILE || code == CURLE_HTTP2 ||
                            code == CURLE_HTTP2_STREAM;
    } else if (only_connect) {
        r.outcome = Outcome::ok;
    } else if (!accepts(r.status)) {
        r.reason = QStringLiteral("HTTP %1").arg(r.status);
    } else {
        r.outcome = Outcome::ok;
    }
    if (r.ok() && sink->inflater) {
        r.decoded = true;
        if (failed_step(*sink, sink->inflater->finish())) {
            r.outcome = Outcome::failed;
            r.body_fault = sink->fault;
            r.os_error = sink->write_failed ? sink->write_errno : 0;
            r.reason = sink->write_failed ? QStringLiteral("cannot write the file")
                                          : fault_reason(sink->fault);
        }
    }
    if (r.ok()) r.body = std::move(body);
    finished = true;
}

void Job::finish_with(Outcome outcome, const QString &reason)
{
    collect_info();
    result.outcome = outcome;
    result.reason = reason;
    finished = true;
}

}  // namespace net
