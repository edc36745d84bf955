#include "curlhttp.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QLocale>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QTimer>

#include <curl/curl.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace curlhttp {

namespace {

// What the connection may hold of an upload that the caller's device has not yet handed over,
// and the level below which it asks for more.
constexpr int kUploadChunkBytes = 256 * 1024;
constexpr int kUploadLowBytes = 64 * 1024;

} // namespace

// What one exchange's connection and its reply share. The connection's side runs on the
// engine's thread, the reply's on its own; every field but those marked as the engine's is
// guarded by `mutex`.
struct Transfer
{
    std::mutex mutex;
    CurlHttpReply *owner = nullptr; // null once the reply no longer listens
    bool urgentPosted = false;      // a hand-over that must not wait is queued
    bool dataPosted = false;        // a hand-over of moved bytes is queued or deferred

    QByteArray body; // decoded body bytes not yet read
    qint64 received = 0;
    qint64 bufferCap = CurlHttpReply::kDefaultBufferBytes;
    bool writePaused = false;
    bool moved = false; // bytes went either way since the last hand-over
    std::chrono::steady_clock::time_point lastMoved = std::chrono::steady_clock::now();

    qint64 headBytes = 0;
    bool inHead = false;
    // A head is complete; it is the answer's own once its body starts or the exchange ends,
    // since libcurl may ask again (proxy credentials) and read another answer after it.
    bool headComplete = false;
    bool finalHead = false; // the answer's own head is known (a later line is a trailer)
    bool headReady = false; // ... and not yet taken by the reply
    int status = 0;
    QByteArray reason;
    QList<QPair<QByteArray, QByteArray>> fields;
    QHash<QByteArray, int> fieldIndex; // lower-case name -> position in fields

    QByteArray upload; // bytes of the caller's device not yet sent
    int uploadAt = 0;
    bool uploadEnd = true;
    qint64 uploaded = 0;
    bool readPaused = false;

    bool done = false;
    CURLcode result = CURLE_OK;
    QString resultText;
    long connectCode = 0;
    bool usedProxy = false;
    QNetworkReply::NetworkError failCode = QNetworkReply::NoError; // found while reading
    QString failText;
    bool headTooLarge = false;

    // The engine's own.
    curl_socket_t socket = CURL_SOCKET_BAD;
    quint64 socketReceived = 0; // bytes the kernel has taken in on the socket, as last seen
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

namespace {

// Queues the reply's hand-over unless one of that kind is already on its way. With the lock
// held, so that the reply cannot be deleted meanwhile; a call still queued when it is deleted
// goes with it.
void post(Transfer &t, bool urgent)
{
    if (!t.owner)
        return;
    bool &queued = urgent ? t.urgentPosted : t.dataPosted;
    if (queued)
        return;
    queued = true;
    QMetaObject::invokeMethod(t.owner, "handOver", Qt::QueuedConnection);
}

void markMoved(Transfer &t)
{
    t.moved = true;
    t.lastMoved = std::chrono::steady_clock::now();
}

// The last complete head is the answer's own: hand it over.
void settleHead(Transfer &t)
{
    if (t.headComplete && !t.finalHead) {
        t.finalHead = true;
        t.headReady = true;
        post(t, true);
    }
}

void failWhileReading(Transfer &t, QNetworkReply::NetworkError code, const QString &text)
{
    if (t.failCode == QNetworkReply::NoError) {
        t.failCode = code;
        t.failText = text;
    }
}

// "HTTP/1.1 200 OK": the version, exactly three digits and then a blank or the end.
bool parseStatusLine(const QByteArray &line, int *status, QByteArray *reason)
{
    if (!line.startsWith("HTTP/"))
        return false;
    int at = 5;
    if (at >= line.size() || !std::isdigit(static_cast<unsigned char>(line.at(at))))
        return false;
    ++at;
    if (at + 1 < line.size() && line.at(at) == '.' && std::isdigit(static_cast<unsigned char>(line.at(at + 1))))
        at += 2;
    if (at >= line.size() || line.at(at) != ' ')
        return false;
    ++at;
    if (at + 3 > line.size())
        return false;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        const char c = line.at(at + i);
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        code = code * 10 + (c - '0');
    }
    at += 3;
    if (at < line.size() && line.at(at) != ' ')
        return false;
    if (code < 100)
        return false;
    *status = code;
    *reason = line.mid(at + 1).trimmed();
    return true;
}

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto &t = *static_cast<Transfer *>(user);
    const size_t length = size * count;
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.owner)
        return 0;
    t.headBytes += qint64(length);
    markMoved(t);
    if (t.headBytes > CurlHttpReply::kMaxHeadBytes) {
        t.headTooLarge = true;
        failWhileReading(t, QNetworkReply::ProtocolFailure,
                         QStringLiteral("Answer head larger than %1 bytes").arg(CurlHttpReply::kMaxHeadBytes));
        return 0;
    }
    if (t.finalHead) // a trailer: counted, not kept
        return length;
    QByteArray line(data, int(length));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (!t.inHead) {
        t.headComplete = false;
        if (!parseStatusLine(line, &t.status, &t.reason)) {
            failWhileReading(t, QNetworkReply::ProtocolFailure, QStringLiteral("Malformed answer"));
            return 0;
        }
        t.inHead = true;
        t.fields.clear();
        t.fieldIndex.clear();
        return length;
    }
    if (line.isEmpty()) {
        t.inHead = false;
        // An interim answer is followed by the real one.
        t.headComplete = t.status >= 200 || t.status == 101;
        return length;
    }
    const int colon = line.indexOf(':');
    if (colon <= 0) {
        failWhileReading(t, QNetworkReply::ProtocolFailure, QStringLiteral("Malformed answer"));
        return 0;
    }
    const QByteArray name = line.left(colon).trimmed();
    const QByteArray value = line.mid(colon + 1).trimmed();
    const QByteArray key = name.toLower();
    const auto known = t.fieldIndex.constFind(key);
    if (known != t.fieldIndex.constEnd()) {
        t.fields[*known].second += ", " + value;
    } else {
        t.fieldIndex.insert(key, t.fields.size());
        t.fields.append({name, value});
    }
    return length;
}

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto &t = *static_cast<Transfer *>(user);
    const size_t length = size * count;
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.owner)
        return 0;
    settleHead(t);
    if (t.body.size() >= t.bufferCap) {
        // The caller has not read what waits: hold the rest at the server until it does.
        t.writePaused = true;
        post(t, true);
        return CURL_WRITEFUNC_PAUSE;
    }
    t.body.append(data, int(length));
    t.received += qint64(length);
    markMoved(t);
    post(t, t.body.size() >= t.bufferCap);
    return length;
}

size_t onUpload(char *data, size_t size, size_t count, void *user)
{
    auto &t = *static_cast<Transfer *>(user);
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.owner)
        return CURL_READFUNC_ABORT;
    const int waiting = t.upload.size() - t.uploadAt;
    if (waiting == 0) {
        if (t.uploadEnd)
            return 0;
        t.readPaused = true;
        post(t, true);
        return CURL_READFUNC_PAUSE;
    }
    const int n = int(qMin<size_t>(size * count, size_t(waiting)));
    std::memcpy(data, t.upload.constData() + t.uploadAt, size_t(n));
    t.uploadAt += n;
    if (t.uploadAt == t.upload.size()) {
        t.upload.clear();
        t.uploadAt = 0;
    }
    t.uploaded += n;
    markMoved(t);
    post(t, !t.uploadEnd && t.upload.size() - t.uploadAt < kUploadLowBytes);
    return size_t(n);
}

int onSocket(void *user, curl_socket_t socket, curlsocktype)
{
    static_cast<Transfer *>(user)->socket = socket;
    return CURL_SOCKOPT_OK;
}

// libcurl hands over header lines whole and body bytes decoded: a line that drips in, or a
// compressed answer, moves bytes that neither shows. The socket's own count tells that the
// answer still moves.
int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto &t = *static_cast<Transfer *>(user);
    if (t.socket == CURL_SOCKET_BAD)
        return 0;
    tcp_info info {};
    socklen_t size = sizeof info;
    if (getsockopt(t.socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
        || size < socklen_t(offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received))
        return 0;
    if (info.tcpi_bytes_received != t.socketReceived) {
        t.socketReceived = info.tcpi_bytes_received;
        std::lock_guard<std::mutex> lock(t.mutex);
        t.lastMoved = std::chrono::steady_clock::now();
    }
    return 0;
}

// The thread that carries every transfer of the process, in one curl multi handle. Callers hand
// it transfers, aborts and resumptions; it wakes at once for each.
class Engine
{
public:
    static Engine &instance()
    {
        // Never destroyed: a reply may still be released after static destruction has begun.
        // Its thread ends with the application object, before the libraries under libcurl
        // clean up at exit.
        static Engine *engine = [] {
            auto *e = new Engine;
            qAddPostRoutine([] { instance().stop(); });
            return e;
        }();
        return *engine;
    }

    void add(const std::shared_ptr<Transfer> &t) { command(Command::Add, t); }
    void remove(const std::shared_ptr<Transfer> &t) { command(Command::Remove, t); }
    void resume(const std::shared_ptr<Transfer> &t) { command(Command::Resume, t); }

private:
    enum class Command { Add, Remove, Resume };

    Engine()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        m_multi = curl_multi_init();
        m_thread = std::thread(&Engine::run, this);
    }

    // Closes every connection and ends the thread; later commands are never carried out.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        curl_multi_wakeup(m_multi);
        if (m_thread.joinable())
            m_thread.join();
    }

    void command(Command kind, const std::shared_ptr<Transfer> &t)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_commands.emplace_back(kind, t);
        }
        curl_multi_wakeup(m_multi);
    }

    void close(Transfer &t)
    {
        if (!t.easy)
            return;
        // Cleaning up the handle closes its connection: none is kept for reuse.
        curl_multi_remove_handle(m_multi, t.easy);
        curl_easy_cleanup(t.easy);
        curl_slist_free_all(t.headers);
        t.easy = nullptr;
        t.headers = nullptr;
    }

    void run()
    {
        std::vector<std::shared_ptr<Transfer>> live;
        for (;;) {
            std::vector<std::pair<Command, std::shared_ptr<Transfer>>> commands;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_quit) {
                    for (const auto &t : live)
                        close(*t);
                    return;
                }
                commands.swap(m_commands);
            }
            for (auto &[kind, t] : commands) {
                switch (kind) {
                case Command::Add:
                    if (t->easy && curl_multi_add_handle(m_multi, t->easy) == CURLM_OK)
                        live.push_back(t);
                    break;
                case Command::Remove:
                    close(*t);
                    live.erase(std::remove(live.begin(), live.end(), t), live.end());
                    break;
                case Command::Resume:
                    if (t->easy)
                        curl_easy_pause(t->easy, CURLPAUSE_CONT);
                    break;
                }
            }
            int running = 0;
            curl_multi_perform(m_multi, &running);
            int queued = 0;
            while (CURLMsg *message = curl_multi_info_read(m_multi, &queued)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                Transfer *done = nullptr;
                curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char **>(&done));
                if (!done)
                    continue;
                const CURLcode result = message->data.result;
                long connectCode = 0;
                curl_easy_getinfo(done->easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
                {
                    std::lock_guard<std::mutex> lock(done->mutex);
                    settleHead(*done);
                    done->done = true;
                    done->result = result;
                    done->connectCode = connectCode;
                    done->resultText = QString::fromUtf8(done->errorBuffer[0] ? done->errorBuffer
                                                                              : curl_easy_strerror(result));
                    post(*done, true);
                }
                close(*done);
                live.erase(std::remove_if(live.begin(), live.end(),
                                          [done](const std::shared_ptr<Transfer> &p) { return p.get() == done; }),
                           live.end());
            }
            curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
        }
    }

    std::mutex m_mutex;
    std::vector<std::pair<Command, std::shared_ptr<Transfer>>> m_commands;
    bool m_quit = false;
    CURLM *m_multi = nullptr;
    std::thread m_thread;
};

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Qt's own mapping of an HTTP error status to a reply error.
QNetworkReply::NetworkError errorOfStatus(int status)
{
    switch (status) {
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 418: return QNetworkReply::ProtocolInvalidOperationError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default: return status < 500 ? QNetworkReply::UnknownContentError : QNetworkReply::UnknownServerError;
    }
}

// The reply error of a transfer that libcurl ended, with Qt's text where Qt has one.
QNetworkReply::NetworkError errorOfResult(const Transfer &t, const QUrl &url, QString *text)
{
    *text = t.resultText;
    if (t.connectCode == 407) {
        *text = QStringLiteral("Proxy requires authentication");
        return QNetworkReply::ProxyAuthenticationRequiredError;
    }
    if (t.connectCode != 0 && (t.connectCode < 200 || t.connectCode > 299)) {
        *text = QStringLiteral("Proxy denied connection");
        return QNetworkReply::ProxyConnectionRefusedError;
    }
    switch (t.result) {
    case CURLE_COULDNT_RESOLVE_HOST:
        *text = QStringLiteral("Host %1 not found").arg(url.host());
        return QNetworkReply::HostNotFoundError;
    case CURLE_COULDNT_RESOLVE_PROXY:
        *text = QStringLiteral("Proxy not found");
        return QNetworkReply::ProxyNotFoundError;
    case CURLE_COULDNT_CONNECT:
        if (t.usedProxy) {
            *text = QStringLiteral("Proxy connection refused");
            return QNetworkReply::ProxyConnectionRefusedError;
        }
        *text = QStringLiteral("Connection refused");
        return QNetworkReply::ConnectionRefusedError;
    case CURLE_OPERATION_TIMEDOUT:
        return QNetworkReply::TimeoutError;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return QNetworkReply::SslHandshakeFailedError;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        *text = QStringLiteral("Connection closed before the answer was complete");
        return QNetworkReply::RemoteHostClosedError;
    case CURLE_UNSUPPORTED_PROTOCOL:
        *text = QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme());
        return QNetworkReply::ProtocolUnknownError;
    default:
        return QNetworkReply::ProtocolFailure;
    }
}

// The user's language as Qt's HTTP backend names it in Accept-Language.
QByteArray acceptLanguage()
{
    const QString locale = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (locale == QLatin1String("C"))
        return "en,*";
    if (locale.startsWith(QLatin1String("en-")))
        return (locale + QLatin1String(",*")).toLatin1();
    return (locale + QLatin1String(",en,*")).toLatin1();
}

} // namespace

} // namespace curlhttp

using curlhttp::Transfer;

QNetworkReply *CurlHttpManager::createRequest(Operation op, const QNetworkRequest &request,
                                              QIODevice *outgoingData)
{
    if ((op == GetOperation || op == PostOperation) && curlhttp::isWebScheme(request.url()))
        return new CurlHttpReply(op, request, outgoingData, this);
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
}

CurlHttpReply::CurlHttpReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
                             QIODevice *outgoingData, QNetworkAccessManager *manager)
    : QNetworkReply(manager)
    , m_transfer(std::make_shared<Transfer>())
    , m_outgoing(outgoingData)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(op);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    m_transfer->owner = this;

    m_stallTimer = new QTimer(this);
    m_stallTimer->setSingleShot(true);
    // As Qt's transfer timeout: the reply is aborted, and the caller tells it by the error.
    connect(m_stallTimer, &QTimer::timeout, this, &CurlHttpReply::onStallTimeout);
    m_handOverTimer = new QTimer(this);
    m_handOverTimer->setSingleShot(true);
    connect(m_handOverTimer, &QTimer::timeout, this, &CurlHttpReply::handOver);
    restartStallTimer();
    start(manager);
}

CurlHttpReply::~CurlHttpReply()
{
    {
        std::lock_guard<std::mutex> lock(m_transfer->mutex);
        m_transfer->owner = nullptr;
    }
    curlhttp::Engine::instance().remove(m_transfer);
}

void CurlHttpReply::start(QNetworkAccessManager *manager)
{
    Transfer &t = *m_transfer;
    const QUrl target = url();
    CURL *easy = target.host().isEmpty() ? nullptr : curl_easy_init();
    if (!easy) {
        QMetaObject::invokeMethod(
            this, [this, target] { fail(ProtocolUnknownError, QStringLiteral("Protocol \"%1\" is unknown").arg(target.scheme())); },
            Qt::QueuedConnection);
        return;
    }
    t.easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, target.toEncoded(QUrl::RemoveFragment).constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // Redirects are the caller's to judge; one connection per exchange, closed when it ends.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &curlhttp::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &curlhttp::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &curlhttp::onSocket);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &t);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &curlhttp::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    // The proxy's own answer to CONNECT is not the server's head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    // The proxy as Qt chooses it (the environment's http_proxy, https_proxy and no_proxy with
    // the system configuration): for http a plain request with the full address, for https a
    // tunnel; the proxy's credentials come from its address.
    QNetworkProxy proxy = manager->proxy();
    if (proxy.type() == QNetworkProxy::DefaultProxy) {
        const QNetworkProxyQuery query(target);
        const QList<QNetworkProxy> proxies = manager->proxyFactory() ? manager->proxyFactory()->queryProxy(query)
                                                                     : QNetworkProxyFactory::proxyForQuery(query);
        proxy = proxies.value(0, QNetworkProxy(QNetworkProxy::NoProxy));
    }
    QByteArray proxyUrl;
    if (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy)
        proxyUrl = "http://";
    else if (proxy.type() == QNetworkProxy::Socks5Proxy)
        proxyUrl = "socks5h://";
    if (!proxyUrl.isEmpty() && !proxy.hostName().isEmpty()) {
        QByteArray host = QUrl::toAce(proxy.hostName());
        if (host.isEmpty())
            host = proxy.hostName().toLatin1();
        if (host.contains(':'))
            host = '[' + host + ']';
        proxyUrl += host + ':' + QByteArray::number(proxy.port());
        curl_easy_setopt(easy, CURLOPT_PROXY, proxyUrl.constData());
        if (!proxy.user().isEmpty()) {
            curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy.user().toUtf8().constData());
            curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy.password().toUtf8().constData());
            curl_easy_setopt(easy, CURLOPT_PROXYAUTH, long(CURLAUTH_ANY));
        }
        t.usedProxy = true;
    } else {
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    }
    // Qt has judged no_proxy already; libcurl must not judge it again from the environment.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");

    const QNetworkRequest req = request();
    for (const QByteArray &name : req.rawHeaderList()) {
        const QByteArray lower = name.toLower();
        if (lower == "host" || lower == "connection" || lower == "accept-encoding" || lower == "content-length"
            || lower == "expect")
            continue;
        t.headers = curl_slist_append(t.headers, (name + ": " + req.rawHeader(name)).constData());
    }
    if (!req.hasRawHeader("User-Agent"))
        t.headers = curl_slist_append(t.headers, "User-Agent: Mozilla/5.0");
    // The head Qt's own HTTP backend sent, which the services have always received: the user's
    // language, and no Accept of libcurl's.
    if (!req.hasRawHeader("Accept-Language"))
        t.headers = curl_slist_append(t.headers, ("Accept-Language: " + curlhttp::acceptLanguage()).constData());
    if (!req.hasRawHeader("Accept"))
        t.headers = curl_slist_append(t.headers, "Accept:");
    // No interim answer to wait for before a body: the body follows the head at once.
    t.headers = curl_slist_append(t.headers, "Expect:");
    t.headers = curl_slist_append(t.headers, "Connection: close");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers);

    if (operation() == QNetworkAccessManager::PostOperation) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &curlhttp::onUpload);
        curl_easy_setopt(easy, CURLOPT_READDATA, &t);
        m_uploadSize = m_outgoing ? m_outgoing->size() : 0;
        if (m_outgoing && m_outgoing->isSequential() && m_outgoing->bytesAvailable() <= 0 && m_uploadSize <= 0)
            m_uploadSize = -1; // unknown: sent in chunks
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_uploadSize));
        t.uploadEnd = !m_outgoing;
        pumpUpload();
    }
    curlhttp::Engine::instance().add(m_transfer);
}

void CurlHttpReply::pumpUpload()
{
    if (!m_outgoing)
        return;
    bool resume = false;
    {
        std::lock_guard<std::mutex> lock(m_transfer->mutex);
        Transfer &t = *m_transfer;
        if (t.uploadEnd)
            return;
        while (t.upload.size() - t.uploadAt < curlhttp::kUploadChunkBytes) {
            const QByteArray more = m_outgoing->read(curlhttp::kUploadChunkBytes);
            if (more.isEmpty()) {
                t.uploadEnd = true;
                break;
            }
            t.upload.append(more);
        }
        resume = t.readPaused;
        t.readPaused = false;
    }
    if (resume)
        curlhttp::Engine::instance().resume(m_transfer);
}

void CurlHttpReply::setReadBufferSize(qint64 size)
{
    QNetworkReply::setReadBufferSize(size);
    std::lock_guard<std::mutex> lock(m_transfer->mutex);
    m_transfer->bufferCap = size > 0 ? size : kDefaultBufferBytes;
}

void CurlHttpReply::restartStallTimer()
{
    const int ms = request().transferTimeout();
    if (ms > 0 && !m_ended)
        m_stallTimer->start(ms);
}

void CurlHttpReply::onStallTimeout()
{
    const int ms = request().transferTimeout();
    qint64 idleMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_transfer->mutex);
        idleMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                       - m_transfer->lastMoved)
                     .count();
    }
    // Bytes that moved since the last hand-over count, though not handed over yet.
    if (idleMs < ms)
        m_stallTimer->start(int(ms - idleMs));
    else
        abort();
}

void CurlHttpReply::handOverWithin(qint64 ms)
{
    const int wait = int(qBound<qint64>(1, ms, kReadyReadIntervalMs));
    if (!m_handOverTimer->isActive() || m_handOverTimer->remainingTime() > wait)
        m_handOverTimer->start(wait);
}

void CurlHttpReply::handOver()
{
    if (m_ended)
        return;
    Transfer &t = *m_transfer;
    bool headReady = false;
    int status = 0;
    QByteArray reason;
    QList<QPair<QByteArray, QByteArray>> fields;
    bool done = false;
    bool full = false;
    qint64 received = 0;
    qint64 uploaded = 0;
    bool wantsUpload = false;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        t.urgentPosted = false;
        const bool uploadLow = !t.uploadEnd && t.upload.size() - t.uploadAt < curlhttp::kUploadLowBytes;
        full = t.writePaused || t.body.size() >= t.bufferCap;
        const bool urgent = t.done || t.headReady || full || t.readPaused || uploadLow;
        if (t.moved && !urgent && m_sinceHandOver.isValid() && m_sinceHandOver.elapsed() < kProgressIntervalMs) {
            // Bytes trickle in: hand them over when the interval is up, and queue nothing more
            // meanwhile, however many pieces arrive.
            t.dataPosted = true;
            handOverWithin(kProgressIntervalMs - m_sinceHandOver.elapsed());
            return;
        }
        t.dataPosted = false;
        t.moved = false;
        headReady = t.headReady;
        if (headReady) {
            t.headReady = false;
            status = t.status;
            reason = t.reason;
            fields = t.fields;
        }
        done = t.done;
        received = t.received;
        uploaded = t.uploaded;
        wantsUpload = uploadLow || (!t.uploadEnd && t.readPaused);
    }
    m_handOverTimer->stop();
    m_sinceHandOver.restart();

    if (uploaded != m_sent) {
        m_sent = uploaded;
        emit uploadProgress(m_sent, m_uploadSize);
        if (m_ended)
            return;
    }
    if (headReady && !m_headTaken) {
        takeHead(status, reason, fields);
        if (m_ended)
            return;
    }
    const bool progressed = received != m_received;
    m_received = received;
    if (m_announced != m_received) {
        const bool readDue = done || full || !m_sinceReadyRead.isValid()
                             || m_sinceReadyRead.elapsed() >= kReadyReadIntervalMs;
        if (readDue) {
            m_announced = m_received;
            m_sinceReadyRead.restart();
            emit readyRead();
            if (m_ended)
                return;
        } else {
            handOverWithin(kReadyReadIntervalMs - m_sinceReadyRead.elapsed());
        }
    }
    if (progressed) {
        // As the body is decoded, its announced length counts only when it is not encoded.
        qint64 total = -1;
        if (!hasRawHeader("Content-Encoding")) {
            bool known = false;
            total = header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (!known)
                total = -1;
        }
        emit downloadProgress(m_received, total);
        if (m_ended)
            return;
    }
    if (wantsUpload)
        pumpUpload();
    if (!done)
        return;

    QNetworkReply::NetworkError failCode;
    QString failText;
    bool headTooLarge;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        failCode = t.failCode;
        failText = t.failText;
        headTooLarge = t.headTooLarge;
        if (failCode == NoError && t.result == CURLE_OUT_OF_MEMORY && !t.finalHead) {
            // libcurl refuses a header line that passes its own limit of 100 KiB: a line that
            // never ends.
            headTooLarge = true;
            failCode = ProtocolFailure;
            failText = QStringLiteral("Answer head larger than %1 bytes").arg(kMaxHeadBytes);
        }
        if (failCode == NoError && t.result != CURLE_OK)
            failCode = curlhttp::errorOfResult(t, url(), &failText);
    }
    if (headTooLarge)
        qWarning() << "answer head from" << url().host() << "larger than" << kMaxHeadBytes
                   << "bytes, connection closed";
    if (failCode != NoError)
        fail(failCode, failText);
    else if (!m_headTaken)
        fail(ProtocolFailure, QStringLiteral("Malformed answer"));
    else
        end();
}

void CurlHttpReply::takeHead(int status, const QByteArray &reason, const QList<QPair<QByteArray, QByteArray>> &fields)
{
    m_headTaken = true;
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(reason));
    // Qt compares each header set with every one set before: past a thousand distinct names
    // (real answers have a few dozen) only the fields that this client and its callers read
    // are kept, so that a hostile head costs the caller's thread no more than a normal one.
    int others = 0;
    for (const auto &field : fields) {
        const QByteArray name = field.first.toLower();
        const bool read = name == "location" || name == "content-length" || name == "content-type"
                          || name == "content-encoding";
        if (!read && ++others > kMaxHeaderFields)
            continue;
        setRawHeader(field.first, field.second);
        if (status >= 300 && status < 400 && name == "location")
            setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(field.second));
    }
    if (others > kMaxHeaderFields)
        qDebug() << "answer head from" << url().host() << "has" << fields.size() << "fields, the first"
                 << kMaxHeaderFields << "are kept";
    emit metaDataChanged();
    if (m_ended)
        return;
    if (status >= 400)
        fail(curlhttp::errorOfStatus(status), QStringLiteral("Error transferring %1 - server replied: %2")
                                                  .arg(url().toString(), QString::fromLatin1(reason)));
}

void CurlHttpReply::abort()
{
    if (m_ended)
        return;
    fail(OperationCanceledError, QStringLiteral("Operation canceled"));
}

void CurlHttpReply::fail(NetworkError code, const QString &text)
{
    if (m_ended)
        return;
    // Closed before anyone hears of the failure: whatever they do next, nothing more is read.
    {
        std::lock_guard<std::mutex> lock(m_transfer->mutex);
        m_transfer->owner = nullptr;
        m_transfer->body.clear();
    }
    curlhttp::Engine::instance().remove(m_transfer);
    setError(code, text);
    emit errorOccurred(code);
    end();
}

void CurlHttpReply::end()
{
    if (m_ended)
        return;
    m_ended = true;
    m_stallTimer->stop();
    m_handOverTimer->stop();
    setFinished(true);
    emit readChannelFinished();
    emit finished();
}

qint64 CurlHttpReply::bytesAvailable() const
{
    std::lock_guard<std::mutex> lock(m_transfer->mutex);
    return QNetworkReply::bytesAvailable() + m_transfer->body.size();
}

qint64 CurlHttpReply::readData(char *data, qint64 maxSize)
{
    bool resume = false;
    qint64 n = 0;
    {
        std::lock_guard<std::mutex> lock(m_transfer->mutex);
        Transfer &t = *m_transfer;
        n = qMin<qint64>(maxSize, t.body.size());
        if (n > 0) {
            std::memcpy(data, t.body.constData(), size_t(n));
            if (n == t.body.size())
                t.body.clear();
            else
                t.body.remove(0, int(n));
        }
        if (t.writePaused && t.body.size() < t.bufferCap) {
            t.writePaused = false;
            resume = true;
        }
    }
    if (resume)
        curlhttp::Engine::instance().resume(m_transfer);
    if (n <= 0)
        return m_ended ? -1 : 0;
    return n;
}
