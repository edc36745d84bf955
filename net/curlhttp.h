#pragma once

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

class QTimer;

namespace curlhttp {
struct Transfer;
}

// The network access manager of every HTTP exchange of Quorvel and Velkin. Plain and secure web
// GETs and POSTs go through CurlHttpReply, carried by libcurl; anything else is left to Qt.
//
// Qt's own HTTP backend reads a status or header line or a chunked body on a thread that does
// not return to its event loop while more bytes wait: a server that keeps sending holds it
// there, the abort of a reply given up never arrives and the connection stays open while the
// answer grows in memory.
class CurlHttpManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData = nullptr) override;
};

// One HTTP/1.1 GET or POST on a connection of its own, carried by libcurl on a thread shared by
// all transfers of the process; the reply itself lives on the thread that made it and learns
// what arrived through queued calls. It speaks what the callers use of Qt's replies: status and
// reason, headers, the redirect target (redirects are not followed), the request's transfer
// timeout (nothing moved for that long aborts the reply, as Qt does), OperationCanceledError
// after abort(), an error of Qt's kind for a status of 400 or more, uploadProgress and
// downloadProgress. gzip and deflate answers are decoded; sizes and reads count decoded bytes.
//
// Aborting or deleting the reply closes its connection at once. A status line and headers of
// more than kMaxHeadBytes end the reply with ProtocolFailure, as does a malformed status line.
// Of the body, at most the read buffer size (kDefaultBufferBytes when it is 0) waits unread:
// beyond that the transfer pauses until the caller reads, so a fast or compressed answer never
// runs ahead of the caller's own limits. While bytes trickle in, the progress signals come at
// most once per kProgressIntervalMs and readyRead at most once per kReadyReadIntervalMs (sooner
// when the read buffer is full or the answer has ended), whatever the size of the pieces the
// answer arrives in: a caller that logs each readyRead logs a few hundred lines at most for an
// answer of two minutes.
class CurlHttpReply : public QNetworkReply
{
    Q_OBJECT

public:
    // A banner answer's head is a few hundred bytes; servers themselves refuse heads past 8 to
    // 64 KiB.
    static constexpr int kMaxHeadBytes = 64 * 1024;
    // Distinct header names handed to the reply at most (beyond those read here).
    static constexpr int kMaxHeaderFields = 1000;
    static constexpr qint64 kDefaultBufferBytes = 1024 * 1024;
    static constexpr int kProgressIntervalMs = 100;
    static constexpr int kReadyReadIntervalMs = 500;

    CurlHttpReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
                  QIODevice *outgoingData, QNetworkAccessManager *manager);
    ~CurlHttpReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    void setReadBufferSize(qint64 size) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private slots:
    void handOver();

private:
    void start(QNetworkAccessManager *manager);
    void pumpUpload();
    void takeHead(int status, const QByteArray &reason, const QList<QPair<QByteArray, QByteArray>> &fields);
    void fail(NetworkError code, const QString &text);
    void end();
    void restartStallTimer();
    void onStallTimeout();
    // Runs the next hand-over within this many milliseconds at the latest.
    void handOverWithin(qint64 ms);

    std::shared_ptr<curlhttp::Transfer> m_transfer;
    QIODevice *m_outgoing = nullptr;
    QTimer *m_stallTimer = nullptr;
    QTimer *m_handOverTimer = nullptr;
    QElapsedTimer m_sinceHandOver;
    QElapsedTimer m_sinceReadyRead;
    qint64 m_received = 0;  // decoded body bytes handed over
    qint64 m_announced = 0; // ... and announced by readyRead
    qint64 m_sent = 0;     // upload bytes taken by the connection, as last reported
    qint64 m_uploadSize = -1;
    bool m_headTaken = false;
    bool m_ended = false;
};
