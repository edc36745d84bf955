#pragma once

// A one-shot HTTP server on 127.0.0.1 that records each request (request line, headers and
// the parts of a multipart/form-data body) and answers with a chosen status, or, with status 0,
// never answers. A pace makes it a slow or a hostile peer.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct CapturedPart {
    HeaderList headers; // in order, names as sent
    QByteArray body;
};

struct CapturedRequest {
    QByteArray method;
    QByteArray target; // path and query, exactly as on the request line
    HeaderList headers;
    QByteArray body;
    QList<CapturedPart> parts;
    bool multipartWellFormed = false;

    QByteArray header(const QByteArray& name) const;
    QByteArray path() const { return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')); }
    // The query split at "&", each entry split once at "=" and percent-decoded.
    QList<QPair<QByteArray, QString>> queryItems() const;
};

// How the server paces an exchange; the defaults read the request and answer at once, in full.
struct ServerPace {
    int readChunk = 0;        // > 0: reads at most this many request bytes ...
    int readIntervalMs = 0;   //      ... per interval, through small socket buffers
    int dripIntervalMs = 0;   // > 0: after the head, sends one byte of the body per interval
    qint64 floodBytes = 0;    // > 0: announces a body this long and sends it as fast as it is taken
    // Answers that never end: after the status line, one header line without end, or a chunked
    // body of 1-byte chunks; sent as fast as they are taken, or with dripIntervalMs one piece
    // per interval.
    bool endlessHeaderLine = false;
    bool endlessByteChunks = false;
};

class CapturingServer : public QObject
{
    Q_OBJECT
public:
    explicit CapturingServer(int status = 200, QByteArray replyBody = "{\"code\":0}");

    void setPace(const ServerPace& pace);

    QString baseUrl() const;
    const QList<CapturedRequest>& requests() const { return m_requests; }
    // Body bytes handed to the connection so far (drip and flood).
    qint64 bodyBytesSent() const { return m_bodyBytesSent; }
    // Milliseconds from the first to the last byte of the request read.
    qint64 requestSpanMs() const { return m_lastRead - m_firstRead; }
    // Connections that neither side has closed yet.
    int openConnections() const { return m_open; }

signals:
    void requestCaptured();

private:
    void onConnection();
    void onData(QTcpSocket* socket, qint64 maxBytes);
    void answer(QTcpSocket* socket);

    ServerPace m_pace;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QElapsedTimer m_clock;
    qint64 m_firstRead = -1;
    qint64 m_lastRead = -1;
    qint64 m_bodyBytesSent = 0;
    int m_open = 0;
    int m_status;
    QByteArray m_replyBody;
    QList<CapturedRequest> m_requests;
    // Last, so that the connections it takes down with it still find the members above.
    QTcpServer m_server;
};
