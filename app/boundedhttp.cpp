/*
 * Fetches web pages with a small HTTP/1.1 client read on the calling thread, whose every wait
 * returns to the event loop. BoundedHttpManager hands plain and secure GETs to BoundedHttpReply.
 * The reply queues start(), which opens a TCP or TLS socket with a capped read buffer and a stall
 * timer, and onConnected() writes the request head. Each readyRead drives consume(), a state
 * machine over Stage: it gathers the head in m_pending up to kMaxHeadBytes, parses it, then frames
 * the body by Content-Length, by chunks or by the close of the connection, and hands it to m_body,
 * from which readData() serves the caller. Every outcome passes through succeed() or fail() into
 * end(), which m_ended guards so that finished is emitted once.
 */
#include "boundedhttp.h"

#include <QDebug>
#include <QTcpSocket>
#include <QTimer>
#ifndef QT_NO_SSL
#include <QSslSocket>
#endif

#include <cstring>

namespace {

// The socket holds at most this much that is not yet taken, so that one pass over what arrived
// is short and the thread returns to its event loop between passes, where an abort can reach it.
constexpr qint64 kSocketBufferBytes = 64 * 1024;
// A chunk-size line: hexadecimal digits and perhaps an extension; far below this in practice.
constexpr int kMaxChunkLineBytes = 1024;

// Compares the scheme case-insensitively; used both to route requests and to refuse a non-web URL
// in start().
bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Qt's own mapping of an HTTP error status to a reply error.
QNetworkReply::NetworkError errorOfStatus(int status)
{
    // Statuses not listed fall to the default: 429 gives UnknownContentError and 502 gives
    // UnknownServerError.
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

QNetworkReply::NetworkError errorOfSocket(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError: return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError: return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError: return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError: return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyConnectionRefusedError: return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyNotFoundError: return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyAuthenticationRequiredError: return QNetworkReply::ProxyAuthenticationRequiredError;
    default: return QNetworkReply::UnknownNetworkError;
    }
}

// Position just past the blank line that ends a head, searching from `from`, or -1.
int headEnd(const QByteArray &text, int from)
{
    // Accepts both "\n\n" and "\r\n\r\n" endings. For "HTTP/1.1 200 OK\r\n\r\n", at the last '\n'
    // the byte before is '\r' and the one before that '\n', so it returns the index after it. A
    // negative `from` is clamped to 0.
    for (int i = qMax(0, from); i < text.size(); ++i) {
        if (text.at(i) != '\n')
            continue;
        if (i >= 1 && text.at(i - 1) == '\n')
            return i + 1;
        if (i >= 2 && text.at(i - 1) == '\r' && text.at(i - 2) == '\n')
            return i + 1;
    }
    return -1;
}

} // namespace

QNetworkReply *BoundedHttpManager::createRequest(Operation op, const QNetworkRequest &request,
                                                 QIODevice *outgoingData)
{
    // Other operations and schemes, such as POST or file URLs, keep Qt's own handling along with
    // their outgoing data.
    if (op == GetOperation && isWebScheme(request.url()))
        return new BoundedHttpReply(request, this);
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
}

BoundedHttpReply::BoundedHttpReply(const QNetworkRequest &request, QObject *parent)
    : QNetworkReply(parent)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::GetOperation);
    // Unbuffered, so reads are served straight from m_body by readData().
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // Started from the event loop: the manager connects to the reply only after creating it,
    // and a reply that fails at once must still be seen to finish.
    QMetaObject::invokeMethod(this, &BoundedHttpReply::start, Qt::QueuedConnection);
}

BoundedHttpReply::~BoundedHttpReply()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void BoundedHttpReply::start()
{
    // An abort() that runs before the queued start() has already ended the reply.
    if (m_ended)
        return;
    const QUrl target = url();
    if (!isWebScheme(target) || target.host().isEmpty()) {
        fail(ProtocolUnknownError, QStringLiteral("Protocol \"%1\" is unknown").arg(target.scheme()));
        return;
    }
    m_stallTimer = new QTimer(this);
    m_stallTimer->setSingleShot(true);
    // As Qt's transfer timeout: the reply is aborted, and the caller tells it by the error.
    connect(m_stallTimer, &QTimer::timeout, this, &BoundedHttpReply::abort);
    // Started before connecting, so a connection or handshake that never answers also counts as a
    // stall.
    restartStallTimer();

    const bool secure = target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (secure) {
#ifndef QT_NO_SSL
        if (QSslSocket::supportsSsl()) {
            auto *socket = new QSslSocket(this);
            m_socket = socket;
            // A secure reply sends its head only after the handshake, on encrypted rather than
            // connected.
            connect(socket, &QSslSocket::encrypted, this, &BoundedHttpReply::onConnected);
        }
#endif
        if (!m_socket) {
            fail(SslHandshakeFailedError, QStringLiteral("No secure connections on this system"));
            return;
        }
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &BoundedHttpReply::onConnected);
    }
    // Caps what the socket holds unread, so that one pass of consume() stays short.
    m_socket->setReadBufferSize(kSocketBufferBytes);
    connect(m_socket, &QTcpSocket::readyRead, this, &BoundedHttpReply::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &BoundedHttpReply::onDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &BoundedHttpReply::onSocketError);
    // The scheme's default port is used when the URL names none.
    const quint16 port = quint16(target.port(secure ? 443 : 80));
#ifndef QT_NO_SSL
    if (secure) {
        static_cast<QSslSocket *>(m_socket)->connectToHostEncrypted(target.host(), port);
        return;
    }
#endif
    m_socket->connectToHost(target.host(), port);
}

void BoundedHttpReply::onConnected()
{
    const QUrl target = url();
    QByteArray path = target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!path.startsWith('/'))
        path.prepend('/');
    QByteArray host = target.host(QUrl::FullyEncoded).toLatin1();
    // An IPv6 literal is bracketed, and the port is added only when the URL gives one, as in
    // "[::1]:8080".
    if (host.contains(':'))
        host = '[' + host + ']';
    if (target.port() >= 0)
        host += ':' + QByteArray::number(target.port());

    QByteArray head = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
    const QNetworkRequest req = request();
    for (const QByteArray &name : req.rawHeaderList()) {
        const QByteArray lower = name.toLower();
        // These three are always written below with fixed values, so the caller's own are dropped
        // rather than sent twice.
        if (lower != "host" && lower != "connection" && lower != "accept-encoding")
            head += name + ": " + req.rawHeader(name) + "\r\n";
    }
    if (!req.hasRawHeader("User-Agent"))
        head += "User-Agent: Mozilla/5.0\r\n";
    // One request per connection, and the body as it is stored: nothing to decompress.
    head += "Accept-Encoding: identity\r\nConnection: close\r\n\r\n";
    m_socket->write(head);
    m_stage = Stage::Head;
}

void BoundedHttpReply::restartStallTimer()
{
    // A timeout of 0 or less leaves the timer stopped, so the reply then has no stall limit.
    const int ms = request().transferTimeout();
    if (m_stallTimer && ms > 0)
        m_stallTimer->start(ms);
}

void BoundedHttpReply::onReadyRead()
{
    consume();
}

bool BoundedHttpReply::consume()
{
    // Reads at most kSocketBufferBytes per pass and restarts the stall timer on each pass that
    // brings bytes.
    while (!m_ended && m_socket->bytesAvailable() > 0) {
        const QByteArray data = m_socket->read(kSocketBufferBytes);
        if (data.isEmpty())
            break;
        restartStallTimer();
        int at = 0;
        while (!m_ended && at < data.size()) {
            switch (m_stage) {
            case Stage::Connecting:
            case Stage::Head: {
                // The terminator can be split across reads and headEnd looks up to two bytes back,
                // so the search restarts three bytes before the new data; headEnd clamps a
                // negative start.
                const int searchFrom = m_pending.size() - 3;
                // Takes no more than brings m_pending to kMaxHeadBytes + 1, so an oversized head
                // is seen one byte past the limit while memory stays bounded.
                const int take = qMin(data.size() - at, kMaxHeadBytes + 1 - m_pending.size());
                m_pending.append(data.constData() + at, take);
                const int end = headEnd(m_pending, searchFrom);
                if (end < 0) {
                    at += take;
                    if (m_pending.size() > kMaxHeadBytes) {
                        qWarning() << "answer head from" << url().host() << "larger than" << kMaxHeadBytes
                                   << "bytes, connection closed";
                        fail(ProtocolFailure, QStringLiteral("Answer head larger than %1 bytes").arg(kMaxHeadBytes));
                    }
                    break;
                }
                // Bytes appended past the head's end are given back to `data`: with take 50,
                // m_pending at 120 and end at 100, `at` moves by 30, and the last 20 bytes are
                // read again under the next stage.
                at += take - (m_pending.size() - end);
                const QByteArray head = m_pending.left(end);
                m_pending.clear();
                // An interim 1xx answer puts the stage back to Head, so the loop goes on to parse
                // the next head from the same data.
                parseHead(head);
                break;
            }
            case Stage::Body: {
                // With no announced length everything left is body; otherwise no more than
                // m_length is taken, and once succeed() ends the reply any bytes past it are
                // dropped.
                const qint64 left = m_length < 0 ? data.size() - at : m_length - m_received;
                const int take = int(qMin<qint64>(left, data.size() - at));
                deliver(data.mid(at, take));
                at += take;
                if (!m_ended && m_length >= 0 && m_received == m_length)
                    succeed();
                break;
            }
            case Stage::ChunkSize:
            case Stage::ChunkEnd:
            case Stage::Trailer: {
                // Chunk-size lines, the empty line after chunk data and trailer lines are gathered
                // one line at a time, trailer lines up to kMaxHeadBytes and the others up to
                // kMaxChunkLineBytes.
                const int newline = data.indexOf('\n', at);
                const int take = newline < 0 ? data.size() - at : newline + 1 - at;
                m_pending.append(data.constData() + at, take);
                at += take;
                const int limit = m_stage == Stage::Trailer ? kMaxHeadBytes : kMaxChunkLineBytes;
                if (m_pending.size() > limit) {
                    fail(ProtocolFailure, QStringLiteral("Malformed chunked answer"));
                    break;
                }
                if (newline < 0)
                    break;
                const QByteArray line = m_pending.trimmed();
                const bool blank = line.isEmpty();
                m_pending.clear();
                if (m_stage == Stage::ChunkEnd) {
                    if (!blank)
                        fail(ProtocolFailure, QStringLiteral("Malformed chunked answer"));
                    m_stage = Stage::ChunkSize;
                } else if (m_stage == Stage::Trailer) {
                    // Trailer lines that are not blank are read and dropped; the blank one ends
                    // the answer.
                    if (blank)
                        succeed();
                } else {
                    bool ok = false;
                    // Drops an extension after ';' and allows at most 15 hex digits, so the value
                    // fits a qint64: "1a;x=y" gives 26. An empty digit string fails the conversion
                    // and ends the reply.
                    const QByteArray digits = line.left(line.indexOf(';') < 0 ? line.size() : line.indexOf(';')).trimmed();
                    const qint64 size = digits.size() <= 15 ? digits.toLongLong(&ok, 16) : -1;
                    if (!ok || size < 0) {
                        fail(ProtocolFailure, QStringLiteral("Malformed chunked answer"));
                    } else {
                        m_chunkLeft = size;
                        // A size of 0 marks the last chunk; then trailer lines follow up to a
                        // blank line.
                        m_stage = size == 0 ? Stage::Trailer : Stage::ChunkData;
                    }
                }
                break;
            }
            case Stage::ChunkData: {
                // A chunk may span several reads; m_chunkLeft carries what remains between them.
                const int take = int(qMin<qint64>(m_chunkLeft, data.size() - at));
                m_chunkLeft -= take;
                at += take;
                if (m_chunkLeft == 0)
                    m_stage = Stage::ChunkEnd;
                deliver(data.mid(at - take, take));
                break;
            }
            case Stage::Done:
                // After the reply ends, whatever else arrives is skipped.
                at = data.size();
                break;
            }
        }
    }
    return !m_ended;
}

bool BoundedHttpReply::parseHead(const QByteArray &head)
{
    // Bare LF lines are accepted as well as CRLF ones, whose '\r' is chopped.
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    const QByteArray statusLine = lines.value(0);
    const int space = statusLine.indexOf(' ');
    // "HTTP/1.1 404 Not Found" gives code "404"; the reason starts five bytes past the first
    // space, giving "Not Found".
    bool ok = statusLine.startsWith("HTTP/1.") && space > 0;
    const QByteArray code = ok ? statusLine.mid(space + 1, 3) : QByteArray();
    const int status = code.toInt(&ok);
    if (!ok || code.size() != 3 || status < 100 || status > 599) {
        fail(ProtocolFailure, QStringLiteral("Malformed answer"));
        return false;
    }
    // 101 is taken as a final answer and ends at once below; every other 1xx waits for the answer
    // that follows.
    if (status < 200 && status != 101) {
        // An interim answer; the real one follows.
        m_stage = Stage::Head;
        return true;
    }

    QList<QPair<QByteArray, QByteArray>> fields;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (line.isEmpty())
            continue;
        const int colon = line.indexOf(':');
        if (colon <= 0) {
            fail(ProtocolFailure, QStringLiteral("Malformed answer"));
            return false;
        }
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // Repeated names are merged case-insensitively into one value, "a" and "b" becoming "a,
        // b".
        bool merged = false;
        for (auto &field : fields) {
            if (field.first.compare(name, Qt::CaseInsensitive) == 0) {
                field.second += ", " + value;
                merged = true;
                break;
            }
        }
        if (!merged)
            fields.append({name, value});
    }
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute,
                 QString::fromLatin1(statusLine.mid(space + 5)));
    bool chunked = false;
    for (const auto &field : qAsConst(fields)) {
        setRawHeader(field.first, field.second);
        const QByteArray name = field.first.toLower();
        if (name == "transfer-encoding")
            chunked = field.second.toLower().contains("chunked");
        else if (name == "location" && status >= 300 && status < 400)
            setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(field.second));
        else if (name == "content-length") {
            bool valid = false;
            m_length = field.second.toLongLong(&valid);
            if (!valid || m_length < 0) {
                fail(ProtocolFailure, QStringLiteral("Malformed answer"));
                return false;
            }
        }
    }
    // Emitted before the status is judged, so listeners see the status and headers even of an
    // error answer; a listener may abort, which the next check sees.
    emit metaDataChanged();
    if (m_ended)
        return false;
    // The body of an error answer is not read.
    if (status >= 400) {
        fail(errorOfStatus(status), QStringLiteral("Error transferring %1 - server replied: %2")
                                        .arg(url().toString(), QString::fromLatin1(statusLine.mid(space + 5))));
        return false;
    }
    // 204, 304 and 101 carry no body. Chunked framing overrides any Content-Length. Otherwise a
    // length of 0 ends at once, and a missing length (-1) reads the body until the connection
    // closes.
    if (status == 204 || status == 304 || status == 101) {
        succeed();
    } else if (chunked) {
        m_length = -1;
        m_stage = Stage::ChunkSize;
    } else if (m_length == 0) {
        succeed();
    } else {
        m_stage = Stage::Body;
    }
    return !m_ended;
}

void BoundedHttpReply::deliver(const QByteArray &bytes)
{
    // The total passed to downloadProgress is -1 when no length is known.
    if (bytes.isEmpty())
        return;
    m_body.append(bytes);
    m_received += bytes.size();
    emit readyRead();
    if (!m_ended)
        emit downloadProgress(m_received, m_length);
}

void BoundedHttpReply::onDisconnected()
{
    if (m_ended)
        return;
    // Bytes still held by the socket are read before the close is judged.
    consume();
    if (m_ended)
        return;
    // Only a body without an announced length ends with the close; a close at any other stage is a
    // cut-off answer.
    if (m_stage == Stage::Body && m_length < 0)
        succeed();
    else
        fail(RemoteHostClosedError, QStringLiteral("Connection closed before the answer was complete"));
}

void BoundedHttpReply::onSocketError()
{
    // An error may come after the reply has ended, or before any socket exists.
    if (m_ended || !m_socket)
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    // The end of the connection is judged once what it brought has been read.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    fail(errorOfSocket(error), m_socket->errorString());
}

void BoundedHttpReply::abort()
{
    if (m_ended)
        return;
    // The stall timer ends up here too, so a stalled transfer reports OperationCanceledError.
    fail(OperationCanceledError, QStringLiteral("Operation canceled"));
}

void BoundedHttpReply::succeed()
{
    m_stage = Stage::Done;
    end();
}

// The error is set before errorOccurred and finished are emitted, so their listeners can read it.
void BoundedHttpReply::fail(NetworkError code, const QString &text)
{
    if (m_ended)
        return;
    m_stage = Stage::Done;
    setError(code, text);
    // Closed before anyone hears of the failure: whatever they do next, nothing more is read.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    emit errorOccurred(code);
    end();
}

void BoundedHttpReply::end()
{
    // The one place that marks the reply ended; the guard keeps finished from being emitted twice
    // whichever path ends it.
    if (m_ended)
        return;
    m_ended = true;
    if (m_stallTimer)
        m_stallTimer->stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    setFinished(true);
    emit readChannelFinished();
    emit finished();
}

qint64 BoundedHttpReply::bytesAvailable() const
{
    // Body bytes received but not yet read are added to whatever the base class counts.
    return QNetworkReply::bytesAvailable() + (m_body.size() - m_bodyRead);
}

qint64 BoundedHttpReply::readData(char *data, qint64 maxSize)
{
    const qint64 n = qMin<qint64>(maxSize, m_body.size() - m_bodyRead);
    // Returns -1 only when the reply has ended and nothing is left; 0 means more may still come.
    if (n <= 0)
        return m_ended ? -1 : 0;
    std::memcpy(data, m_body.constData() + m_bodyRead, size_t(n));
    m_bodyRead += n;
    // The read prefix is freed once all is read, or once more than 1 MiB of it is read and that is
    // over half the buffer: with 3 MiB held and 1.6 MiB read, the first 1.6 MiB are removed.
    if (m_bodyRead == m_body.size()) {
        m_body.clear();
        m_bodyRead = 0;
    } else if (m_bodyRead > 1024 * 1024 && m_bodyRead * 2 > m_body.size()) {
        m_body.remove(0, int(m_bodyRead));
        m_bodyRead = 0;
    }
    return n;
}
