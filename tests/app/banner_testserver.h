#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the banner tests: fixed answers by request
// target (or by path), optional delays, stalls or drips, and a record of every request target it saw.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <memory>

class BannerTestServer : public QObject
{
public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
        QByteArray location; // sent as Location when not empty
        int delayMs = 0;
        bool stall = false; // send the head and half the body, then nothing more
        bool noLength = false; // no Content-Length: the body ends when the connection closes
        bool cut = false; // send the head and half the body, then close the connection
        int dripMs = 0; // > 0: send the head, then one byte of the body per this many ms
        // > 0: send the status line, then one header line that never ends, this many bytes per
        // dripMs (less when the client does not take them).
        int endlessHead = 0;
        QByteArray raw{}; // when not empty: sent as the whole answer, head included, then closed
        QByteArray encoding{}; // sent as Content-Encoding when not empty (the body is encoded already)
        // > 0: the body goes out chunked, one byte per chunk, this many chunks per 1 ms tick
        // (while the client takes them), and then the last chunk; with endlessChunks the body
        // is sent again and again and the answer never ends.
        int byteChunks = 0;
        bool endlessChunks = false;
    };

    BannerTestServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
        m_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    QString url(const QString &target) const { return base() + target; }

    // `key` is either a whole request target ("/a?b=c") or a path ("/a").
    void set(const QString &key, const Answer &answer) { m_answers[key] = answer; }
    void setBody(const QString &key, const QByteArray &body) { set(key, Answer{200, body, {}, 0}); }

    QStringList targets() const { return m_targets; }
    int count(const QString &path) const
    {
        int n = 0;
        for (const QString &t : m_targets)
            n += t.section(QLatin1Char('?'), 0, 0) == path ? 1 : 0;
        return n;
    }
    void clearLog() { m_targets.clear(); }
    // Connections whose request had this path and that neither side has closed yet.
    int openConnections(const QString &path) const { return m_open.value(path); }
    void clearAnswers() { m_answers.clear(); }

    // A port on which nothing listens: connections to it are refused.
    static quint16 closedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }

private:
    void serve(QTcpSocket *socket)
    {
        auto *buffer = new QByteArray;
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket, buffer] {
            const QString path = socket->property("requestPath").toString();
            if (!path.isEmpty())
                --m_open[path];
            delete buffer;
            socket->deleteLater();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->clear();
            const QString target = requestLine.value(1).isEmpty() ? QString() : QString::fromLatin1(requestLine.value(1));
            m_targets.append(target);
            socket->setProperty("requestPath", target.section(QLatin1Char('?'), 0, 0));
            ++m_open[target.section(QLatin1Char('?'), 0, 0)];
            Answer answer{404, "not found", {}, 0};
            if (m_answers.contains(target))
                answer = m_answers.value(target);
            else if (m_answers.contains(target.section(QLatin1Char('?'), 0, 0)))
                answer = m_answers.value(target.section(QLatin1Char('?'), 0, 0));
            QPointer<QTcpSocket> guard(socket);
            auto respond = [guard, answer] {
                if (!guard)
                    return;
                QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\n";
                if (!answer.noLength)
                    head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
                if (!answer.location.isEmpty())
                    head += "Location: " + answer.location + "\r\n";
                if (!answer.encoding.isEmpty())
                    head += "Content-Encoding: " + answer.encoding + "\r\n";
                head += "Connection: close\r\n\r\n";
                if (!answer.raw.isEmpty()) {
                    guard->write(answer.raw);
                    guard->disconnectFromHost();
                    return;
                }
                if (answer.endlessHead > 0) {
                    guard->write("HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nX-Filler: ");
                    auto *more = new QTimer(guard.data());
                    QObject::connect(more, &QTimer::timeout, guard.data(), [guard, answer] {
                        // Never more than a chunk queued: a client that stops reading stops the flow.
                        if (guard->bytesToWrite() == 0)
                            guard->write(QByteArray(answer.endlessHead, 'h'));
                    });
                    more->start(answer.dripMs);
                    return;
                }
                if (answer.byteChunks > 0) {
                    guard->write("HTTP/1.1 " + QByteArray::number(answer.status)
                                 + " X\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
                    auto *tick = new QTimer(guard.data());
                    auto sent = std::make_shared<int>(0);
                    QObject::connect(tick, &QTimer::timeout, guard.data(), [guard, answer, sent, tick] {
                        if (guard->bytesToWrite() > 64 * 1024)
                            return;
                        QByteArray chunks;
                        for (int i = 0; i < answer.byteChunks; ++i) {
                            if (*sent == answer.body.size()) {
                                if (!answer.endlessChunks) {
                                    guard->write(chunks + "0\r\n\r\n");
                                    guard->disconnectFromHost();
                                    tick->stop();
                                    return;
                                }
                                *sent = 0;
                            }
                            chunks += "1\r\n" + answer.body.mid((*sent)++, 1) + "\r\n";
                        }
                        guard->write(chunks);
                    });
                    tick->start(1);
                    return;
                }
                if (answer.dripMs > 0) {
                    guard->write(head);
                    auto *drip = new QTimer(guard.data());
                    auto sent = std::make_shared<int>(0);
                    QObject::connect(drip, &QTimer::timeout, guard.data(), [guard, answer, sent] {
                        if (*sent < answer.body.size())
                            guard->write(answer.body.mid((*sent)++, 1));
                    });
                    drip->start(answer.dripMs);
                    return;
                }
                if (answer.stall || answer.cut) {
                    guard->write(head + answer.body.left(answer.body.size() / 2));
                    if (answer.cut)
                        guard->disconnectFromHost();
                    return;
                }
                guard->write(head + answer.body);
                guard->disconnectFromHost();
            };
            if (answer.delayMs > 0)
                QTimer::singleShot(answer.delayMs, socket, respond);
            else
                respond();
        });
    }

    QHash<QString, int> m_open; // before the server: its sockets report their end as it goes
    QTcpServer m_server;
    QHash<QString, Answer> m_answers;
    QStringList m_targets;
};

// An HTTP proxy on 127.0.0.1 as many company proxies are set up: a plain request with a full
// address ("GET http://host/...") is passed on, to `origin`, whatever host it names; a tunnel
// (CONNECT) is allowed only to port 443 and refused here, as there is nothing behind it. With
// credentials set, a request without them gets 407 first.
class ProxyTestServer : public QObject
{
public:
    explicit ProxyTestServer(quint16 originPort) : m_originPort(originPort)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
        m_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    }

    quint16 port() const { return m_server.serverPort(); }
    void requireCredentials(const QByteArray &user, const QByteArray &password)
    {
        m_credentials = "Basic " + (user + ':' + password).toBase64();
    }
    // The request lines received, in order ("GET http://...", "CONNECT host:80 ...").
    QStringList requestLines() const { return m_lines; }

private:
    void serve(QTcpSocket *client)
    {
        auto *buffer = new QByteArray;
        QObject::connect(client, &QTcpSocket::disconnected, client, [client, buffer] {
            delete buffer;
            client->deleteLater();
        });
        QObject::connect(client, &QTcpSocket::readyRead, this, [this, client, buffer] {
            if (client->property("piped").toBool())
                return;
            buffer->append(client->readAll());
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer->left(end + 4);
            const QByteArray rest = buffer->mid(end + 4);
            buffer->clear();
            const QByteArray line = head.left(head.indexOf("\r\n"));
            m_lines << QString::fromLatin1(line);
            const QList<QByteArray> parts = line.split(' ');
            if (!m_credentials.isEmpty() && !head.contains("Proxy-Authorization: " + m_credentials + "\r\n")) {
                client->write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"q\"\r\n"
                              "Content-Length: 0\r\n\r\n");
                return; // the client asks again on this connection
            }
            const QUrl target(QString::fromLatin1(parts.value(1)));
            if (parts.value(0) == "CONNECT" || target.scheme() != QLatin1String("http")) {
                client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            // Passed on with the path alone, as a proxy does.
            QByteArray forwarded = parts.value(0) + ' ' + target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)
                                   + ' ' + parts.value(2) + head.mid(line.size());
            client->setProperty("piped", true);
            auto *origin = new QTcpSocket(client);
            QObject::connect(origin, &QTcpSocket::readyRead, client, [client, origin] { client->write(origin->readAll()); });
            QObject::connect(origin, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
            QObject::connect(client, &QTcpSocket::readyRead, origin, [client, origin] { origin->write(client->readAll()); });
            origin->connectToHost(QHostAddress(QHostAddress::LocalHost), m_originPort);
            origin->write(forwarded + rest);
        });
    }

    quint16 m_originPort;
    QTcpServer m_server;
    QByteArray m_credentials;
    QStringList m_lines;
};
