/*
 * A loopback HTTP server for tests: each accepted socket gets a byte buffer in m_buffers, and
 * onData appends to it until the head and the Content-Length body have both arrived. It then
 * answers, unless the status is 0, and only after that parses the request line, the headers and
 * any multipart parts. The request is appended to m_requests and requestCaptured is emitted. The
 * ServerPace set before a client connects picks the variant: timed reads in fixed chunks, or an
 * answer that drips, floods or never ends. The disconnect handler removes the buffer, and onData
 * checks for it first, so timer ticks after a disconnect do nothing.
 */
#include "capturingserver.h"

#include <QHostAddress>
#include <QTimer>
#include <QUrl>

#include <string.h>
#include <sys/socket.h>

namespace {

// Lines split on LF with one trailing CR cut; blank lines are skipped, order and duplicates are
// kept, and both sides are trimmed, so "Content-Type: txt\r" becomes ("Content-Type", "txt"); a
// line with no colon gets an empty value.
HeaderList parseHeaderLines(const QByteArray& block)
{
    HeaderList headers;
    for (const QByteArray& line : block.split('\n')) {
        const QByteArray l = line.endsWith('\r') ? line.chopped(1) : line;
        if (l.isEmpty())
            continue;
        const int colon = l.indexOf(':');
        headers.append({l.left(colon).trimmed(), colon < 0 ? QByteArray() : l.mid(colon + 1).trimmed()});
    }
    return headers;
}

// Returns the value of the first header whose name matches case-insensitively, or an empty array
// when none does, which is the same as a header sent with an empty value.
QByteArray findHeader(const HeaderList& headers, const QByteArray& name)
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

// glibc's memmem: QByteArray::indexOf takes most of a second on an upload of tens of megabytes.
int find(const QByteArray& haystack, const QByteArray& needle, int from)
{
    // The search starts at `from`, but the result is an offset from the start of the haystack: a
    // needle at byte 10 found with from 4 returns 10, not 6.
    const void* hit = memmem(haystack.constData() + from, size_t(haystack.size() - from), needle.constData(),
                             size_t(needle.size()));
    return hit ? int(static_cast<const char*>(hit) - haystack.constData()) : -1;
}

// Splits a multipart body at its boundary; false when the framing is broken.
bool parseMultipart(const QByteArray& body, QByteArray boundary, QList<CapturedPart>& parts)
{
    // A quoted parameter such as boundary="abc" is matched as abc.
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    // No preamble is accepted: the body must open with the delimiter itself.
    if (!body.startsWith(delimiter))
        return false;
    int pos = delimiter.size();
    while (true) {
        // "--" right after a delimiter marks the closing one; only whitespace may follow it for
        // the body to count as well formed.
        if (body.mid(pos, 2) == "--")
            return body.mid(pos + 2).trimmed().isEmpty();
        if (body.mid(pos, 2) != "\r\n")
            return false;
        pos += 2;
        // The search is for CRLF plus the delimiter, so the CRLF before a boundary is not part of
        // the part's body, and a "--" line inside the content only splits when the boundary text
        // follows it.
        const int next = find(body, "\r\n" + delimiter, pos);
        if (next < 0)
            return false;
        const QByteArray raw = body.mid(pos, next - pos);
        // The first blank line ends the part's headers; everything after those four bytes is the
        // content, byte for byte.
        const int split = raw.indexOf("\r\n\r\n");
        if (split < 0)
            return false;
        parts.append({parseHeaderLines(raw.left(split)), raw.mid(split + 4)});
        // This steps over the CRLF and the delimiter, onto the "--" or CRLF that the next loop
        // round checks.
        pos = next + 2 + delimiter.size();
    }
}

} // namespace

QByteArray CapturedRequest::header(const QByteArray& name) const
{
    return findHeader(headers, name);
}

// Names stay raw and only values are percent-decoded as UTF-8; "+" is not turned into a space, and
// an entry without "=" gets a null value, so "?a&b=%40" gives ("a", null) and ("b", "@").
QList<QPair<QByteArray, QString>> CapturedRequest::queryItems() const
{
    QList<QPair<QByteArray, QString>> items;
    const int q = target.indexOf('?');
    if (q < 0)
        return items;
    for (const QByteArray& entry : target.mid(q + 1).split('&')) {
        const int eq = entry.indexOf('=');
        items.append({entry.left(eq), eq < 0 ? QString() : QString::fromUtf8(QByteArray::fromPercentEncoding(entry.mid(eq + 1)))});
    }
    return items;
}

namespace {

// Any status not listed gets the generic phrase "Status"; clients here judge by the number.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

CapturingServer::CapturingServer(int status, QByteArray replyBody)
    : m_status(status)
    , m_replyBody(std::move(replyBody))
{
    // Port 0 lets the system pick a free port, which baseUrl reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &CapturingServer::onConnection);
}

QString CapturingServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

// Must be called before a client connects: onConnection reads m_pace at accept time to choose
// timed reads or readyRead.
void CapturingServer::setPace(const ServerPace& pace)
{
    m_pace = pace;
    if (pace.readChunk > 0) {
        // Set on the listening socket, so that the connection starts with a small window
        // instead of growing one of many megabytes that would take the whole upload at once.
        const int size = pace.readChunk;
        ::setsockopt(int(m_server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
}

void CapturingServer::onConnection()
{
    // Takes every pending connection, since one newConnection signal can stand for several.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        m_buffers.insert(socket, QByteArray());
        ++m_open;
        // Dropping the buffer here makes later onData calls for this socket return early;
        // deleteLater also ends the timers parented to it.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            --m_open;
            m_buffers.remove(socket);
            socket->deleteLater();
        });
        if (m_pace.readChunk > 0) {
            // Small buffers on our side, so that the client's upload moves only as fast as we read.
            socket->setReadBufferSize(m_pace.readChunk);
            // The timer is parented to the socket, so it stops when the socket is deleted; with
            // readChunk 1 MiB and 50 ms, at most about 20 MiB a second are taken.
            auto* tick = new QTimer(socket);
            connect(tick, &QTimer::timeout, this, [this, socket] { onData(socket, m_pace.readChunk); });
            tick->start(m_pace.readIntervalMs);
        } else {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket, -1); });
        }
    }
}

void CapturingServer::onData(QTcpSocket* socket, qint64 maxBytes)
{
    // A tick or readyRead may still arrive for a socket whose disconnect has already removed its
    // buffer.
    if (!m_buffers.contains(socket))
        return;
    const QByteArray bytes = maxBytes < 0 ? socket->readAll() : socket->read(maxBytes);
    // Empty reads, as from ticks with nothing waiting, leave the clock alone, so requestSpanMs
    // measures only reads that brought data.
    if (bytes.isEmpty())
        return;
    // The clock and m_firstRead are set once for the server's lifetime, so with several
    // connections the span runs from the first byte of any of them.
    if (!m_clock.isValid())
        m_clock.start();
    if (m_firstRead < 0)
        m_firstRead = m_clock.elapsed();
    m_lastRead = m_clock.elapsed();
    QByteArray& buffer = m_buffers[socket];
    buffer += bytes;
    // The head is parsed again on every call until the whole body is in; the check below needs
    // Content-Length, which is in the head.
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    CapturedRequest request;
    const QByteArray head = buffer.left(headerEnd);
    const int lineEnd = head.indexOf("\r\n");
    // QList::value returns an empty array for a missing item, so a short request line leaves
    // method or target empty instead of failing.
    const QList<QByteArray> requestLine = head.left(lineEnd < 0 ? head.size() : lineEnd).split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    request.headers = parseHeaderLines(lineEnd < 0 ? QByteArray() : head.mid(lineEnd + 2));
    // A missing or non-numeric Content-Length reads as 0, so the request counts as complete as
    // soon as its head ends.
    const int length = request.header("Content-Length").toInt();
    // For example, a head ending at offset 100 with Content-Length 50 waits until the buffer holds
    // 154 bytes (100 + 4 + 50).
    if (buffer.size() - headerEnd - 4 < length)
        return; // wait for the rest of the body
    // The buffer is moved into a local copy before answer() runs, because a close there can remove
    // the hash entry that `buffer` refers to; bytes past the body are not kept.
    const QByteArray whole = std::exchange(buffer, QByteArray());
    // Answered first, so that the time taken here to take the request apart never counts against
    // the client's time limits. The answer may close the connection, and drop its buffer.
    if (m_status != 0)
        answer(socket);
    request.body = whole.mid(headerEnd + 4, length);
    const QByteArray contentType = request.header("Content-Type");
    // Nine is the length of "boundary="; everything after it up to the end of the header is taken
    // as the boundary.
    const int b = contentType.indexOf("boundary=");
    if (contentType.startsWith("multipart/form-data") && b >= 0)
        request.multipartWellFormed = parseMultipart(request.body, contentType.mid(b + 9).trimmed(), request.parts);

    m_requests.append(request);
    emit requestCaptured();
}

void CapturingServer::answer(QTcpSocket* socket)
{
    // A redirect names where it points, as a service behind http-to-https or a slash rule does.
    const QByteArray location = m_status >= 300 && m_status < 400 ? "Location: /log/v1/collect/\r\n" : "";
    // Both endless modes ignore m_replyBody and the Location header; only the status line is
    // shared with the normal answer.
    if (m_pace.endlessHeaderLine || m_pace.endlessByteChunks) {
        socket->write("HTTP/1.1 " + QByteArray::number(m_status) + ' ' + reasonPhrase(m_status) + "\r\n"
                      + (m_pace.endlessHeaderLine ? "X-Filler: " : "Transfer-Encoding: chunked\r\n\r\n"));
        // A header-line piece is one byte; a chunk piece is one complete chunk carrying one data
        // byte.
        const QByteArray piece = m_pace.endlessHeaderLine ? QByteArray("h") : QByteArray("1\r\nx\r\n");
        auto* tick = new QTimer(socket);
        // The socket is the context object, so the ticks stop when it is deleted.
        connect(tick, &QTimer::timeout, socket, [this, socket, piece] {
            // Never much queued: the flow follows what the client takes.
            if (socket->bytesToWrite() > 64 * 1024)
                return;
            // Without drip, 4096 pieces go out every millisecond.
            const int pieces = m_pace.dripIntervalMs > 0 ? 1 : 4096;
            socket->write(piece.repeated(pieces));
            // This counts pieces, not bytes: 4096 chunks of six bytes add 4096, one for each data
            // byte.
            m_bodyBytesSent += pieces;
        });
        tick->start(m_pace.dripIntervalMs > 0 ? m_pace.dripIntervalMs : 1);
        return;
    }
    // In drip mode a million bytes are announced, so at one byte every 50 ms the body would take
    // about 50000 seconds to finish.
    const qint64 length = m_pace.floodBytes > 0 ? m_pace.floodBytes
                          : m_pace.dripIntervalMs > 0 ? 1000000
                                                       : m_replyBody.size();
    socket->write("HTTP/1.1 " + QByteArray::number(m_status) + ' ' + reasonPhrase(m_status) +
                  "\r\nContent-Type: application/json\r\n" + location +
                  "Content-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n");
    if (m_pace.dripIntervalMs > 0) {
        auto* drip = new QTimer(socket);
        connect(drip, &QTimer::timeout, socket, [this, socket] {
            m_bodyBytesSent += socket->write("x");
        });
        drip->start(m_pace.dripIntervalMs);
        return;
    }
    // For example, floodBytes of 3 GiB would take 12288 writes of the full 256 KiB chunk; the last
    // write is cut to what remains.
    if (m_pace.floodBytes > 0) {
        // Keeps about a megabyte queued: as fast as the client takes it, never all at once.
        auto topUp = [this, socket] {
            static const QByteArray chunk(256 * 1024, '0');
            while (socket->bytesToWrite() < 1024 * 1024 && m_bodyBytesSent < m_pace.floodBytes)
                m_bodyBytesSent += socket->write(chunk.left(int(qMin<qint64>(chunk.size(), m_pace.floodBytes - m_bodyBytesSent))));
        };
        // Each bytesWritten tops the queue up again, so the flood moves only as fast as the client
        // reads.
        connect(socket, &QTcpSocket::bytesWritten, this, topUp);
        topUp();
        return;
    }
    // The plain answer is sent whole and the connection closed, as its Connection: close header
    // states.
    socket->write(m_replyBody);
    socket->flush();
    socket->disconnectFromHost();
}
