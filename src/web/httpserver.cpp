#include "web/httpserver.h"

#include "core/handoffqueue.h"
#include "web/actionrequests.h"
#include "web/recordinganswers.h"
#include "web/requestdeadlines.h"
#include "web/sockets.h"
#include "web/streamevents.h"
#include "web/webtexts.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QJsonObject>
#include <QScopeGuard>

#include <microhttpd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// A file of the page, as the program carries it.
struct PageFile
{
    QByteArray body;
    const char* type = "application/octet-stream";
    QByteArray deflated; // the body in the "deflate" coding, made once
};

// Answers this long or longer go compressed to a client that takes it.
constexpr qsizetype CompressFromBytes = 1024;

// `body` in HTTP's "deflate" content coding: a zlib stream, which is what
// qCompress() writes after the four bytes of the length.
QByteArray deflated(const QByteArray& body)
{
    return qCompress(body, 6).mid(4);
}

// Whether the client named the "deflate" coding as one it takes (and not
// with q=0).
bool acceptsDeflate(MHD_Connection* connection)
{
    const char* header =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Accept-Encoding");
    if (!header)
        return false;
    for (const QByteArray& item : QByteArray(header).split(',')) {
        const QList<QByteArray> parts = item.split(';');
        if (parts.front().trimmed().toLower() != "deflate")
            continue;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray parameter = parts[i].trimmed();
            if (parameter.startsWith("q=") && parameter.mid(2).toDouble() <= 0)
                return false;
        }
        return true;
    }
    return false;
}

const char* contentTypeOf(const QString& name)
{
    if (name.endsWith(u".html"_s))
        return "text/html; charset=utf-8";
    if (name.endsWith(u".js"_s))
        return "text/javascript; charset=utf-8";
    if (name.endsWith(u".css"_s))
        return "text/css; charset=utf-8";
    if (name.endsWith(u".txt"_s))
        return "text/plain; charset=utf-8";
    if (name.endsWith(u".svg"_s))
        return "image/svg+xml";
    if (name.endsWith(u".png"_s))
        return "image/png";
    if (name.endsWith(u".ico"_s))
        return "image/x-icon";
    return "application/octet-stream";
}

// Every file of the page by the path it is served at; nothing else is ever
// served from the program's resources, nor anything from its disk.
std::map<std::string, PageFile> loadPage()
{
    std::map<std::string, PageFile> files;
    const QString root = u":/web/page"_s;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString served = path.mid(root.size()); // "/app.js", "/vendor/..."
        const QByteArray body = file.readAll();
        files[served.toStdString()] = {body, contentTypeOf(served), deflated(body)};
    }
    if (auto index = files.find("/index.html"); index != files.end())
        files["/"] = index->second;
    return files;
}

// Two secrets compared in a time that does not depend on where they differ,
// nor on the length of the one presented.
bool sameSecret(QByteArrayView presented, QByteArrayView expected)
{
    const QByteArray a = QCryptographicHash::hash(presented, QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected, QCryptographicHash::Sha256);
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The bytes that name a client's address: its family and address, no port.
std::string addressKey(const sockaddr* address)
{
    if (!address)
        return {};
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return std::string(1, '4') +
               std::string(reinterpret_cast<const char*>(&in->sin_addr), sizeof in->sin_addr);
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        return std::string(1, '6') +
               std::string(reinterpret_cast<const char*>(&in6->sin6_addr), sizeof in6->sin6_addr);
    }
    return {};
}

// Requests of one address: a token bucket.
class RateLimiter
{
public:
    bool allow(const std::string& key)
    {
        const auto now = std::chrono::steady_clock::now();
        const std::lock_guard lock(m_mutex);
        if (m_buckets.size() > MaxAddresses)
            forgetIdle(now);
        auto [it, added] = m_buckets.try_emplace(key, Bucket{HttpServer::RequestBurst, now});
        Bucket& bucket = it->second;
        if (!added) {
            const double seconds = std::chrono::duration<double>(now - bucket.last).count();
            bucket.tokens = std::min(HttpServer::RequestBurst,
                                     bucket.tokens + seconds * HttpServer::RequestsPerSecond);
            bucket.last = now;
        }
        if (bucket.tokens < 1)
            return false;
        bucket.tokens -= 1;
        return true;
    }

private:
    struct Bucket
    {
        double tokens;
        std::chrono::steady_clock::time_point last;
    };
    static constexpr std::size_t MaxAddresses = 4096;
    // Buckets full again are as good as new: forgotten.
    void forgetIdle(std::chrono::steady_clock::time_point now)
    {
        const auto refill =
            std::chrono::duration<double>(HttpServer::RequestBurst / HttpServer::RequestsPerSecond);
        for (auto it = m_buckets.begin(); it != m_buckets.end();) {
            if (now - it->second.last > refill)
                it = m_buckets.erase(it);
            else
                ++it;
        }
    }
    std::mutex m_mutex;
    std::unordered_map<std::string, Bucket> m_buckets;
};

struct Stream;

// A request that posts an action: its body as it comes.
struct ActionRequest
{
    QByteArray body;
    bool tooLarge = false;
};

// An action handed to the owner's thread, and how it went there.
struct PendingAction
{
    std::mutex mutex;
    std::condition_variable ran;
    bool started = false;   // the owner's thread took it
    bool done = false;      // and ran it: `result` holds how it went
    bool abandoned = false; // the request gave up waiting before it was taken
    HttpActionResult result;
};

} // namespace

struct HttpServer::Impl
{
    Impl(LiveState& live, QByteArray version, HttpActionHandler actions)
        : live(live), version(std::move(version)), page(loadPage()), events(live),
          actions(std::move(actions))
    {}

    LiveState& live;
    const QByteArray version;
    const std::map<std::string, PageFile> page;
    HttpSettings settings;
    std::string keyPem; // kept while serving, wiped after
    std::string certificatePem;
    MHD_Daemon* daemon = nullptr;
    quint16 port = 0;
    std::atomic<bool> stopping{false};
    // A statistics request reads every row of its range on several
    // threads: one at a time, another meanwhile answered 503.
    std::atomic<bool> computingStatistics{false};
    RateLimiter rates;
    RequestDeadlines deadlines;
    StreamEvents events;
    // The names a request must give as its Host when no token is asked for
    // (lower case; IPv6 addresses in brackets).
    std::vector<QByteArray> hostNames;
    // Runs on the owner's thread, reached through `toOwner` (which lives
    // there): what a request with the token asks for.
    const HttpActionHandler actions;
    HandoffQueue toOwner;

    // The answer to a request that cannot be served (too large, a method
    // other than GET and HEAD, a body), given before anything else is read;
    // nothing for one that can.
    std::optional<MHD_Result> refuse(MHD_Connection* connection, const char* url,
                                     const char* method) const;
    MHD_Result answer(MHD_Connection* connection, const char* url);
    // A POST to an action's path with its whole body.
    MHD_Result act(MHD_Connection* connection, const char* url, const ActionRequest& request);
    // The name of the token the request carries: empty when none is asked
    // for, nothing when it carries none of those asked for.
    std::optional<QString> tokenName(MHD_Connection* connection) const;
    bool authorized(MHD_Connection* connection) const { return tokenName(connection).has_value(); }
    // Whether POST to `url` is answered.
    bool takesActions(const char* url) const
    {
        return settings.allowActions && actions && isActionPath(url);
    }
    bool namesThisServer(MHD_Connection* connection) const;
    MHD_Result stream(MHD_Connection* connection);
};

namespace {

struct Stream
{
    HttpServer::Impl* server = nullptr;
    bool started = false;
    std::uint64_t version = 0;
    std::uint64_t sequence = 0;
    std::uint64_t alarmsVersion = 0;
    QByteArray pending; // shared with the other streams that send it
    qsizetype offset = 0;
};

void addCommonHeaders(MHD_Response* response, const char* type, bool cacheable)
{
    MHD_add_response_header(response, "Content-Type", type);
    MHD_add_response_header(response, "Cache-Control", cacheable ? "no-cache" : "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(response, "X-Frame-Options", "DENY");
    MHD_add_response_header(response, "Content-Security-Policy",
                            "default-src 'self'; style-src 'self' 'unsafe-inline'; "
                            "img-src 'self' data:; frame-ancestors 'none'");
}

// `compressed`: the body in the "deflate" coding, when made already.
MHD_Result send(MHD_Connection* connection, unsigned status, const QByteArray& body,
                const char* type, bool cacheable = false,
                std::initializer_list<std::pair<const char*, const char*>> extra = {},
                const QByteArray* compressed = nullptr)
{
    const bool compress = body.size() >= CompressFromBytes && acceptsDeflate(connection);
    const QByteArray sent = !compress ? body : compressed ? *compressed : deflated(body);
    MHD_Response* response = MHD_create_response_from_buffer(
        std::size_t(sent.size()), const_cast<char*>(sent.constData()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    addCommonHeaders(response, type, cacheable);
    if (body.size() >= CompressFromBytes)
        MHD_add_response_header(response, "Vary", "Accept-Encoding");
    if (compress)
        MHD_add_response_header(response, "Content-Encoding", "deflate");
    for (const auto& [name, value] : extra)
        MHD_add_response_header(response, name, value);
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result sendText(MHD_Connection* connection, unsigned status, const QByteArray& text,
                    std::initializer_list<std::pair<const char*, const char*>> extra = {})
{
    return send(connection, status, text + '\n', "text/plain; charset=utf-8", false, extra);
}

MHD_Result sendJson(MHD_Connection* connection, const QJsonObject& object)
{
    return send(connection, MHD_HTTP_OK, compactJson(object), "application/json");
}

ssize_t readStream(void* cls, std::uint64_t, char* buffer, std::size_t max)
{
    auto* stream = static_cast<Stream*>(cls);
    HttpServer::Impl& server = *stream->server;
    LiveState& live = server.live;
    using namespace std::chrono;
    auto quietSince = steady_clock::now();
    while (stream->offset >= stream->pending.size()) {
        if (server.stopping)
            return MHD_CONTENT_READER_END_OF_STREAM;
        const auto take = [stream](StreamEvents::Event event) {
            stream->version = event.version;
            stream->sequence = event.sequence;
            stream->alarmsVersion = event.alarmsVersion;
            stream->pending = std::move(event.text);
            stream->offset = 0;
        };
        if (!stream->started) {
            // At once: everything as it stands, no samples (the page has
            // them from /api/v1/recent).
            stream->started = true;
            take(server.events.first());
            break;
        }
        // Woken at least every second to notice the server stopping.
        const std::uint64_t version = live.waitForChange(stream->version, seconds(1));
        if (version == stream->version) {
            if (steady_clock::now() - quietSince >= seconds(HttpServer::KeepAliveSeconds)) {
                stream->pending = ": keep-alive\n\n";
                stream->offset = 0;
            }
            continue;
        }
        take(server.events.next(stream->sequence, stream->alarmsVersion));
    }
    const auto n = std::min<qsizetype>(qsizetype(max), stream->pending.size() - stream->offset);
    std::memcpy(buffer, stream->pending.constData() + stream->offset, std::size_t(n));
    stream->offset += n;
    return ssize_t(n);
}

// A whole number given as a query value, within [min, max]; `fallback`
// when not given; nothing when it is not such a number.
std::optional<qint64> queryNumber(MHD_Connection* connection, const char* name, qint64 min,
                                  qint64 max, std::optional<qint64> fallback, bool& bad)
{
    const char* text = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
    if (!text)
        return fallback;
    const std::string_view view(text);
    qint64 value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (view.empty() || error != std::errc() || end != view.data() + view.size() || value < min ||
        value > max) {
        bad = true;
        return std::nullopt;
    }
    return value;
}

MHD_Result sendAnswer(MHD_Connection* connection, const RecordingAnswer& answer)
{
    if (!answer.nextFromMs)
        return send(connection, unsigned(answer.status), answer.body, answer.type.constData());
    const QByteArray next = QByteArray::number(*answer.nextFromMs);
    return send(connection, unsigned(answer.status), answer.body, answer.type.constData(), false,
                {{"Kelvara-Next-From-Ms", next.constData()}});
}

void freeStream(void* cls)
{
    delete static_cast<Stream*>(cls);
}

// The bytes of the request line and headers, as near as the parsed request
// tells: method, path, query and every header with its separators.
std::size_t requestBytes(MHD_Connection* connection, const char* url, const char* method)
{
    std::size_t bytes = std::strlen(method) + std::strlen(url) + sizeof " HTTP/1.1\r\n" + 1;
    const auto add = [](void* cls, MHD_ValueKind, const char*, std::size_t keySize, const char*,
                        std::size_t valueSize) -> MHD_Result {
        *static_cast<std::size_t*>(cls) += keySize + valueSize + 4; // ": " and "\r\n", or "&="
        return MHD_YES;
    };
    MHD_get_connection_values_n(connection,
                                static_cast<MHD_ValueKind>(MHD_HEADER_KIND | MHD_GET_ARGUMENT_KIND),
                                add, &bytes);
    return bytes;
}

// What a request's state says (its address alone is the mark): its line
// came, with or without an escaped NUL; its headers came.
char lineCame = 0;
char lineWithNul = 0;
char headersCame = 0;

// Before the path and query are unescaped: "%00" would end them early, so
// that "/metrics%00" were "/metrics" and "limit=5%00abc" "limit=5".
void* onRequestLine(void*, const char* uri, MHD_Connection*)
{
    return std::strstr(uri, "%00") ? &lineWithNul : &lineCame;
}

void onConnection(void* cls, MHD_Connection* connection, void**,
                  MHD_ConnectionNotificationCode code)
{
    auto* server = static_cast<HttpServer::Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info)
            server->deadlines.opened(connection, info->connect_fd);
    } else {
        // Said before libmicrohttpd closes the socket.
        server->deadlines.closed(connection);
    }
}

void onCompleted(void* cls, MHD_Connection* connection, void** requestState,
                 MHD_RequestTerminationCode)
{
    static_cast<HttpServer::Impl*>(cls)->deadlines.answered(connection);
    if (requestState && *requestState && *requestState != &lineCame &&
        *requestState != &lineWithNul && *requestState != &headersCame)
        delete static_cast<ActionRequest*>(*requestState);
    if (requestState)
        *requestState = nullptr;
}

MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char* uploadData, std::size_t* uploadSize,
                     void** requestState)
{
    auto* server = static_cast<HttpServer::Impl*>(cls);
    // The first call has the headers: a request refused is answered there,
    // so no request body is ever read. Any other is answered on the next
    // call, which lets the client keep its connection for the next request.
    if (*requestState == &lineCame || *requestState == &lineWithNul || !*requestState) {
        server->deadlines.requestCame(connection);
        const bool withNul = *requestState == &lineWithNul;
        *requestState = &headersCame;
        if (withNul)
            return sendText(connection, MHD_HTTP_BAD_REQUEST,
                            "an escaped NUL (%00) in the path or query is refused");
        if (const auto refused = server->refuse(connection, url, method))
            return *refused;
        // An action's body is read, up to its limit (see refuse()).
        if (QByteArrayView(method) == "POST")
            *requestState = new ActionRequest;
        return MHD_YES;
    }
    if (*requestState != &headersCame) {
        auto* request = static_cast<ActionRequest*>(*requestState);
        if (*uploadSize != 0) {
            const std::size_t room = HttpServer::MaxActionBytes - std::size_t(request->body.size());
            if (*uploadSize > room)
                request->tooLarge = true;
            else
                request->body.append(uploadData, qsizetype(*uploadSize));
            *uploadSize = 0;
            return MHD_YES;
        }
        return server->act(connection, url, *request);
    }
    if (*uploadSize != 0) {
        *uploadSize = 0;
        return MHD_NO;
    }
    return server->answer(connection, url);
}

} // namespace

std::optional<QString> HttpServer::Impl::tokenName(MHD_Connection* connection) const
{
    if (!settings.hasTokens())
        return QString();
    const char* header = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Authorization");
    if (!header)
        return std::nullopt;
    // The scheme in any case (RFC 7235), then one or more spaces; the token
    // exactly.
    const QByteArrayView value(header);
    constexpr QByteArrayView scheme("bearer ");
    if (value.size() < scheme.size() ||
        value.first(scheme.size()).compare(scheme, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    QByteArrayView presented = value.sliced(scheme.size());
    while (presented.startsWith(' '))
        presented = presented.sliced(1);
    // Every token compared, whichever matches.
    std::optional<QString> name;
    for (const HttpToken& token : settings.tokens)
        if (sameSecret(presented,
                       QByteArrayView(token.secret->c_str(), qsizetype(token.secret->size()))) &&
            !name)
            name = token.name;
    return name;
}

bool HttpServer::Impl::namesThisServer(MHD_Connection* connection) const
{
    // With a token the token tells the client; a page from elsewhere that a
    // browser was led to this address by a name of that page's (DNS
    // rebinding) gives its own name here.
    if (settings.hasTokens())
        return true;
    const char* header = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host");
    if (!header)
        return false;
    QByteArray name(header);
    // The name without its port: "[::1]:8080", "localhost:8080".
    const qsizetype colon = name.lastIndexOf(':');
    if (colon >= 0 && name.indexOf(']') < colon) {
        const QByteArrayView port = QByteArrayView(name).sliced(colon + 1);
        if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        name.truncate(colon);
    }
    name = name.toLower();
    return std::find(hostNames.begin(), hostNames.end(), name) != hostNames.end();
}

MHD_Result HttpServer::Impl::stream(MHD_Connection* connection)
{
    auto* state = new Stream;
    state->server = this;
    MHD_Response* response = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, std::size_t(8) * 1024, &readStream, state, &freeStream);
    if (!response) {
        delete state;
        return MHD_NO;
    }
    addCommonHeaders(response, "text/event-stream; charset=utf-8", false);
    MHD_add_response_header(response, "X-Accel-Buffering", "no");
    const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return result;
}

std::optional<MHD_Result> HttpServer::Impl::refuse(MHD_Connection* connection, const char* url,
                                                   const char* method) const
{
    if (!namesThisServer(connection))
        return sendText(connection, MHD_HTTP_MISDIRECTED_REQUEST,
                        "this server does not answer for that host name");
    // libmicrohttpd's own limit is its memory pool's, twice this: the
    // documented one is kept here.
    if (requestBytes(connection, url, method) > MaxRequestBytes)
        return sendText(connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                        "the request line and headers are too long");
    const QByteArrayView verb(method);
    const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
    if (verb == "POST" && takesActions(url)) {
        // The body is read only when its length is said, and small.
        if (MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding") ||
            !length)
            return sendText(connection, MHD_HTTP_LENGTH_REQUIRED,
                            "an action's body needs its Content-Length");
        std::size_t bytes = 0;
        const std::string_view text(length);
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
        if (error != std::errc() || end != text.data() + text.size() || bytes > MaxActionBytes)
            return sendText(connection, MHD_HTTP_CONTENT_TOO_LARGE,
                            "an action's body has at most 8192 bytes");
        return std::nullopt;
    }
    if (verb != "GET" && verb != "HEAD")
        return sendText(connection, MHD_HTTP_METHOD_NOT_ALLOWED,
                        takesActions(url) ? "only GET, HEAD and POST are answered"
                                          : "only GET and HEAD are answered",
                        {{"Allow", takesActions(url) ? "GET, HEAD, POST" : "GET, HEAD"}});
    if ((length && QByteArrayView(length) != "0") ||
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding"))
        return sendText(connection, MHD_HTTP_CONTENT_TOO_LARGE, "request bodies are refused");
    return std::nullopt;
}

MHD_Result HttpServer::Impl::answer(MHD_Connection* connection, const char* url)
{
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!rates.allow(addressKey(info ? info->client_addr : nullptr)))
        return sendText(connection, MHD_HTTP_TOO_MANY_REQUESTS, "too many requests",
                        {{"Retry-After", "1"}});

    const std::string path(url);
    if (auto file = page.find(path); file != page.end())
        return send(connection, MHD_HTTP_OK, file->second.body, file->second.type, true, {},
                    &file->second.deflated);
    if (path == "/healthz") {
        const LiveSnapshot s = live.snapshot();
        if (s.state != LiveStationState::Sampling && s.state != LiveStationState::Paused)
            return sendText(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                            s.state == LiveStationState::Waiting ? "the thermometer is lost"
                                                                 : "the port is closed");
        const LiveRecording& r = s.recording;
        const QByteArray reason = r.reason.isEmpty() ? QByteArray() : ": " + r.reason.toUtf8();
        if (r.status == u"opening"_s)
            return sendText(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                            "the recording is being opened", {{"Retry-After", "1"}});
        if (r.status == u"held"_s)
            return sendText(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                            "writing the recording fails, samples wait in memory" + reason);
        if (r.status == u"stopped"_s)
            return sendText(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                            "the recording stopped" + reason);
        return sendText(connection, MHD_HTTP_OK, "ok");
    }

    const std::optional<QString> token = tokenName(connection);
    if (!token)
        return sendText(connection, MHD_HTTP_UNAUTHORIZED, "a valid bearer token is needed",
                        {{"WWW-Authenticate", "Bearer"}});
    if (path == "/api/v1/actions") {
        const bool allowed = settings.allowActions && actions;
        return sendJson(connection, {{u"allowed"_s, allowed},
                                     {u"by"_s, allowed ? QJsonValue(*token) : QJsonValue()}});
    }
    if (path == "/api/v1/notes") {
        constexpr qint64 Far = qint64(1) << 50;
        bool bad = false;
        const auto fromMs = queryNumber(connection, "from_ms", -Far, Far, std::nullopt, bad);
        const auto toMs = queryNumber(connection, "to_ms", -Far, Far, std::nullopt, bad);
        if (bad)
            return sendText(connection, MHD_HTTP_BAD_REQUEST,
                            "from_ms and to_ms are whole milliseconds");
        const LiveRecording recorded = live.snapshot().recording;
        if (recorded.status == u"opening"_s)
            return sendText(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                            "the recording is being opened: not ready yet", {{"Retry-After", "1"}});
        return sendAnswer(connection, notesAnswer(recorded.path, fromMs, toMs));
    }
    if (path == "/metrics")
        return send(connection, MHD_HTTP_OK, metricsText(live.snapshot(), version),
                    "text/plain; version=0.0.4; charset=utf-8");
    if (path == "/api/v1/status")
        return sendJson(connection, statusJson(live.snapshot()));
    if (path == "/api/v1/readings")
        return sendJson(connection, readingsJson(live.snapshot()));
    if (path == "/api/v1/alarms")
        return sendJson(connection, alarmsJson(live.snapshot()));
    if (path == "/api/v1/recent")
        return sendJson(connection, chartJson(live.chartPoints()));
    if (path == "/api/v1/stream")
        return stream(connection);
    if (path == "/api/v1/samples" || path == "/api/v1/run" || path == "/api/v1/stats") {
        constexpr qint64 Far = qint64(1) << 50; // ms: beyond any recording
        bool bad = false;
        const auto fromMs = queryNumber(connection, "from_ms", -Far, Far, std::nullopt, bad);
        const auto toMs = queryNumber(connection, "to_ms", -Far, Far, std::nullopt, bad);
        const LiveRecording recorded = live.snapshot().recording;
        // Being opened (a long recording is checked first): soon readable.
        if (recorded.status == u"opening"_s)
            return sendText(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                            "the recording is being opened: not ready yet", {{"Retry-After", "1"}});
        const QString& recording = recorded.path;
        if (path == "/api/v1/stats") {
            if (bad)
                return sendText(connection, MHD_HTTP_BAD_REQUEST,
                                "from_ms and to_ms are whole milliseconds");
            if (computingStatistics.exchange(true))
                return sendText(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                                "statistics are being computed for another request",
                                {{"Retry-After", "1"}});
            const auto done = qScopeGuard([this] { computingStatistics = false; });
            return sendAnswer(connection, statsAnswer(recording, {fromMs, toMs}));
        }
        if (path == "/api/v1/run") {
            const auto columns = queryNumber(connection, "columns", 1, MaxRunColumns, 1000, bad);
            if (bad)
                return sendText(connection, MHD_HTTP_BAD_REQUEST,
                                "from_ms and to_ms are whole milliseconds, columns 1 to 4000");
            return sendAnswer(connection,
                              runAnswer(recording, {fromMs, toMs, int(columns.value_or(1000))}));
        }
        const auto channel = queryNumber(connection, "channel", 0, ChannelCount, 0, bad);
        const auto limit = queryNumber(connection, "limit", 1, MaxSamplesPerPage, 1000, bad);
        const char* format =
            MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "format");
        const bool csv = format && QByteArrayView(format) == "csv";
        if (bad || (format && !csv && QByteArrayView(format) != "json"))
            return sendText(connection, MHD_HTTP_BAD_REQUEST,
                            "channel is 0 to 10, limit 1 to 10000, from_ms and to_ms whole "
                            "milliseconds, format json or csv");
        return sendAnswer(connection,
                          samplesAnswer(recording, {int(channel.value_or(0)), fromMs, toMs,
                                                    int(limit.value_or(1000)), csv}));
    }
    return sendText(connection, MHD_HTTP_NOT_FOUND, "not found");
}

MHD_Result HttpServer::Impl::act(MHD_Connection* connection, const char* url,
                                 const ActionRequest& request)
{
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!rates.allow(addressKey(info ? info->client_addr : nullptr)))
        return sendText(connection, MHD_HTTP_TOO_MANY_REQUESTS, "too many requests",
                        {{"Retry-After", "1"}});
    const auto header = [connection](const char* name) {
        return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    };
    // A page elsewhere cannot post here through the browser of someone who
    // holds the token: another origin is refused, and a body other than
    // JSON needs a preflight that is never granted.
    if (!comesFromOwnPage(header("Origin"), header("Sec-Fetch-Site"), header("Host"),
                          settings.usesTls()))
        return sendText(connection, MHD_HTTP_FORBIDDEN, "requests from another origin are refused");
    const std::optional<QString> by = tokenName(connection);
    if (!by || by->isEmpty())
        return sendText(connection, MHD_HTTP_UNAUTHORIZED, "a valid bearer token is needed",
                        {{"WWW-Authenticate", "Bearer"}});
    if (!isJsonType(header("Content-Type")))
        return sendText(connection, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE,
                        "the body is JSON (Content-Type: application/json)");
    if (request.tooLarge)
        return sendText(connection, MHD_HTTP_CONTENT_TOO_LARGE,
                        "an action's body has at most 8192 bytes");
    QString problem;
    std::optional<HttpAction> action = parseAction(url, request.body, &problem);
    if (!action)
        return send(connection, MHD_HTTP_BAD_REQUEST, compactJson({{u"error"_s, problem}}),
                    "application/json");
    action->by = *by;
    // Run where the alarms and the recording live; answered once it ran.
    auto pending = std::make_shared<PendingAction>();
    const bool queued = toOwner.post([pending, handler = &actions, action = *action] {
        {
            const std::lock_guard lock(pending->mutex);
            if (pending->abandoned)
                return;
            pending->started = true;
        }
        HttpActionResult result = (*handler)(action);
        const std::lock_guard lock(pending->mutex);
        pending->result = std::move(result);
        pending->done = true;
        pending->ran.notify_one();
    });
    std::unique_lock lock(pending->mutex);
    const auto deadline = std::chrono::steady_clock::now() + ActionTimeout;
    while (queued && !pending->done) {
        pending->ran.wait_for(lock, std::chrono::milliseconds(100));
        // Once taken it runs to its end on the owner's thread; before, it
        // is given up when the server stops (the owner's thread may be
        // waiting for this one) or the wait is too long.
        if (!pending->started && (stopping || std::chrono::steady_clock::now() >= deadline)) {
            pending->abandoned = true;
            break;
        }
    }
    if (!pending->done)
        return sendText(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                        "the station did not take the request in time: nothing was done",
                        {{"Retry-After", "1"}});
    const HttpActionResult result = pending->result;
    lock.unlock();
    return send(connection, unsigned(result.status), compactJson(result.body), "application/json");
}

HttpServer::HttpServer(LiveState& live, QByteArray version, HttpActionHandler actions)
    : m_impl(std::make_unique<Impl>(live, std::move(version), std::move(actions)))
{}

HttpServer::~HttpServer()
{
    stop();
}

namespace {

bool readWholeFile(const QString& path, std::string& out, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"cannot read %1: %2"_s.arg(path, file.errorString());
        return false;
    }
    constexpr qint64 MaxPemBytes = qint64(1024) * 1024;
    const QByteArray bytes = file.read(MaxPemBytes + 1);
    if (bytes.size() > MaxPemBytes || file.error() != QFileDevice::NoError) {
        *error = u"cannot read %1"_s.arg(path);
        return false;
    }
    out.assign(bytes.constData(), std::size_t(bytes.size()));
    return true;
}

// GnuTLS' priorities, TLS 1.2 and later only: the system's where it sets
// them (/etc/gnutls/config), else GnuTLS' own defaults.
constexpr std::array<const char*, 2> TlsPriorities{"@SYSTEM:-VERS-TLS1.0:-VERS-TLS1.1",
                                                   "NORMAL:-VERS-TLS1.0:-VERS-TLS1.1"};

QList<QByteArray> namesOf(const QStringList& names)
{
    QList<QByteArray> out;
    for (const QString& name : names)
        out.append(name.toLatin1().toLower());
    return out;
}

void wipe(std::string& text)
{
    wipeMemory(text.data(), text.size());
    text.clear();
}

} // namespace

bool HttpServer::start(const HttpSettings& settings, QString* error)
{
    stop();
    Impl& d = *m_impl;
    if (QString problem = httpSettingsProblem(settings); !problem.isEmpty()) {
        *error = problem;
        return false;
    }
    d.settings = settings;
    QHostAddress host(settings.address == u"localhost"_s ? u"127.0.0.1"_s : settings.address);
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const sockaddr* address = nullptr;
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
    if (host.protocol() == QAbstractSocket::IPv6Protocol) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(settings.port);
        const Q_IPV6ADDR bytes = host.toIPv6Address();
        std::memcpy(&v6.sin6_addr, bytes.c, sizeof bytes.c);
        address = reinterpret_cast<const sockaddr*>(&v6);
        flags |= MHD_USE_IPv6;
    } else {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(settings.port);
        v4.sin_addr.s_addr = htonl(host.toIPv4Address());
        address = reinterpret_cast<const sockaddr*>(&v4);
    }
    if (settings.usesTls()) {
        if (!MHD_is_feature_supported(MHD_FEATURE_TLS)) {
            *error = u"this build of libmicrohttpd has no TLS"_s;
            return false;
        }
        if (!readWholeFile(settings.certificateFile, d.certificatePem, error) ||
            !readWholeFile(settings.keyFile, d.keyPem, error)) {
            wipe(d.keyPem);
            return false;
        }
        flags |= MHD_USE_TLS;
    }
    d.stopping = false;
    d.hostNames = {"127.0.0.1", "localhost", "[::1]"};
    const QByteArray given =
        (host.protocol() == QAbstractSocket::IPv6Protocol ? '[' + host.toString().toLatin1() + ']'
                                                          : settings.address.toLatin1())
            .toLower();
    for (const QByteArray& name : QList<QByteArray>{given} + namesOf(settings.hostNames))
        if (std::find(d.hostNames.begin(), d.hostNames.end(), name) == d.hostNames.end())
            d.hostNames.push_back(name);
    d.deadlines.start(settings.requestTimeout);
    std::vector<MHD_OptionItem> options{
        {MHD_OPTION_SOCK_ADDR, 0, const_cast<sockaddr*>(address)},
        {MHD_OPTION_CONNECTION_LIMIT, MaxConnections, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, MaxConnectionsPerAddress, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, intptr_t(settings.idleTimeout.count()), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(MaxRequestBytes + std::size_t(16) * 1024),
         nullptr},
        {MHD_OPTION_THREAD_STACK_SIZE, intptr_t(512) * 1024, nullptr},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&onRequestLine), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&onConnection), &d},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&onCompleted), &d},
    };
    if (settings.usesTls()) {
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, d.certificatePem.data()});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, d.keyPem.data()});
        options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, nullptr});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    // Without TLS once; with it, as each choice of priorities is taken: a
    // system without its own has no "@SYSTEM".
    for (const char* priorities : TlsPriorities) {
        if (settings.usesTls())
            options[options.size() - 2].ptr_value = const_cast<char*>(priorities);
        d.daemon = MHD_start_daemon(flags, settings.port, nullptr, nullptr, &onRequest, &d,
                                    MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
        if (d.daemon || !settings.usesTls())
            break;
    }
    if (!d.daemon) {
        d.deadlines.stop();
        wipe(d.keyPem);
        *error = settings.usesTls()
                     ? u"cannot serve HTTPS on %1 port %2 (the address or port is in use or "
                       "not this machine's, or the certificate or key is unusable)"_s
                           .arg(settings.address)
                           .arg(settings.port)
                     : u"cannot serve HTTP on %1 port %2 (in use, or not this machine's "
                       "address)"_s.arg(settings.address)
                           .arg(settings.port);
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(d.daemon, MHD_DAEMON_INFO_BIND_PORT);
    d.port = info ? info->port : settings.port;
    return true;
}

void HttpServer::stop()
{
    Impl& d = *m_impl;
    if (!d.daemon)
        return;
    d.stopping = true;
    MHD_stop_daemon(d.daemon);
    d.daemon = nullptr;
    d.deadlines.stop();
    wipe(d.keyPem);
    d.certificatePem.clear();
}

quint16 HttpServer::port() const
{
    return m_impl->port;
}

QString HttpServer::url() const
{
    const Impl& d = *m_impl;
    QString host = d.settings.address;
    if (host.contains(u':'))
        host = u'[' + host + u']';
    return u"%1://%2:%3/"_s.arg(d.settings.usesTls() ? u"https"_s : u"http"_s, host).arg(d.port);
}

} // namespace kelvara
