#include "capturingserver.h"

#include <QHostAddress>
#include <QUrl>

namespace {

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

QByteArray findHeader(const HeaderList& headers, const QByteArray& name)
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

// Splits a multipart body at its boundary; false when the framing is broken.
bool parseMultipart(const QByteArray& body, QByteArray boundary, QList<CapturedPart>& parts)
{
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    if (!body.startsWith(delimiter))
        return false;
    int pos = delimiter.size();
    while (true) {
        if (body.mid(pos, 2) == "--")
            return body.mid(pos + 2).trimmed().isEmpty();
        if (body.mid(pos, 2) != "\r\n")
            return false;
        pos += 2;
        const int next = body.indexOf("\r\n" + delimiter, pos);
        if (next < 0)
            return false;
        const QByteArray raw = body.mid(pos, next - pos);
        const int split = raw.indexOf("\r\n\r\n");
        if (split < 0)
            return false;
        parts.append({parseHeaderLines(raw.left(split)), raw.mid(split + 4)});
        pos = next + 2 + delimiter.size();
    }
}

} // namespace

QByteArray CapturedRequest::header(const QByteArray& name) const
{
    return findHeader(headers, name);
}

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
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &CapturingServer::onConnection);
}

QString CapturingServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void CapturingServer::onConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setProperty("buffer", QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void CapturingServer::onData(QTcpSocket* socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    CapturedRequest request;
    const QByteArray head = buffer.left(headerEnd);
    const int lineEnd = head.indexOf("\r\n");
    const QList<QByteArray> requestLine = head.left(lineEnd < 0 ? head.size() : lineEnd).split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    request.headers = parseHeaderLines(lineEnd < 0 ? QByteArray() : head.mid(lineEnd + 2));
    const int length = request.header("Content-Length").toInt();
    if (buffer.size() - headerEnd - 4 < length)
        return; // wait for the rest of the body
    request.body = buffer.mid(headerEnd + 4, length);
    const QByteArray contentType = request.header("Content-Type");
    const int b = contentType.indexOf("boundary=");
    if (contentType.startsWith("multipart/form-data") && b >= 0)
        request.multipartWellFormed = parseMultipart(request.body, contentType.mid(b + 9).trimmed(), request.parts);

    m_requests.append(request);
    socket->setProperty("buffer", QByteArray());
    emit requestCaptured();
    if (m_status == 0)
        return;
    // A redirect names where it points, as a service behind http-to-https or a slash rule does.
    const QByteArray location = m_status >= 300 && m_status < 400 ? "Location: /log/v1/collect/\r\n" : "";
    socket->write("HTTP/1.1 " + QByteArray::number(m_status) + ' ' + reasonPhrase(m_status) +
                  "\r\nContent-Type: application/json\r\n" + location +
                  "Content-Length: " + QByteArray::number(m_replyBody.size()) + "\r\nConnection: close\r\n\r\n" +
                  m_replyBody);
    socket->disconnectFromHost();
}
