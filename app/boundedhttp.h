#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>

class QTcpSocket;
class QTimer;

// The network access manager of the banner feed and the picture downloads. Plain and secure
// web GETs go through BoundedHttpReply; anything else is left to Qt.
//
// Qt's own HTTP backend reads a status or header line on a thread of its own, one byte per
// system call, and does not return to that thread's event loop while more bytes wait: a
// server that sends an endless header line faster than that keeps the thread there, so the
// abort of a reply given up never arrives, the connection stays open and the line grows in
// memory without end.
class BoundedHttpManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData = nullptr) override;
};

// One HTTP/1.1 GET on a connection of its own, read on the thread that made it. It speaks what
// the callers use of Qt's replies: status and reason, headers, the redirect target (redirects
// are not followed), the request's transfer timeout (no byte received for that long aborts the
// reply, as Qt does) and OperationCanceledError after abort(). Aborting or deleting the reply
// closes its connection at once. A status line and headers of more than kMaxHeadBytes end the
// reply with ProtocolFailure, as does a malformed answer.
class BoundedHttpReply : public QNetworkReply
{
    Q_OBJECT

public:
    // A banner answer's head is a few hundred bytes; servers themselves refuse heads past 8 to
    // 64 KiB.
    static constexpr int kMaxHeadBytes = 64 * 1024;

    explicit BoundedHttpReply(const QNetworkRequest &request, QObject *parent = nullptr);
    ~BoundedHttpReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    enum class Stage { Connecting, Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Done };

    void start();
    void onConnected();
    void onReadyRead();
    void onDisconnected();
    void onSocketError();
    // Takes what the socket holds; false once the reply has ended.
    bool consume();
    bool parseHead(const QByteArray &head);
    // Hands body bytes to the reader.
    void deliver(const QByteArray &bytes);
    void succeed();
    void fail(NetworkError code, const QString &text);
    void end();
    void restartStallTimer();

    QTcpSocket *m_socket = nullptr;
    QTimer *m_stallTimer = nullptr;
    Stage m_stage = Stage::Connecting;
    QByteArray m_pending; // head or chunk-size text not yet complete
    QByteArray m_body;    // body bytes not yet read by the caller
    qint64 m_bodyRead = 0; // of m_body, bytes already read
    qint64 m_received = 0; // body bytes received
    qint64 m_length = -1;  // announced body length, or -1
    qint64 m_chunkLeft = 0;
    bool m_ended = false;
};
