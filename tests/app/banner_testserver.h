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
