#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

// Uploads the log file of Quorvel's earlier run, with the version and the user's e-mail
// address and comment, to the log collection service in one multipart POST.
class DumpSender : public QObject
{
    Q_OBJECT
public:
    enum Outcome {
        Sent,          // the service answered with a 2xx status
        LogUnreadable, // the log path is empty or cannot be opened: nothing was posted
        UploadFailed,  // the request failed (network error, or any status but 2xx)
    };
    Q_ENUM(Outcome)

    // An upload that moves no byte either way for this long is given up: the upload of the log
    // counts as movement, so a large log on a slow line goes on as long as it goes forward.
    static constexpr int kStallTimeoutMs = 30 * 1000;
    // An upload not finished after this long is given up, even while it still moves: a server
    // that drips its answer would otherwise hold Velkin for ever. Ten minutes carry a log of
    // 5 MB over a line as slow as 70 kbit/s.
    static constexpr int kTotalTimeoutMs = 10 * 60 * 1000;
    // Only the answer's status counts; of its body at most this much is read (and logged).
    static constexpr int kMaxAnswerBytes = 16 * 1024;

    explicit DumpSender(QObject* parent = nullptr);

    // Tests shorten the two time limits.
    void setTimeLimits(int stallMs, int totalMs);

    void setEmail(const QString& email);
    void setComment(const QString& comment);
    void sendReport();
    void send();

    // The query of the upload, each value strictly percent-encoded.
    static QByteArray buildQuery(const QString& title, const QString& uuid, const QString& version,
                                 const QString& email, const QString& comment);
    // The form part's disposition: the whole path is kept, but a quote or a line break is
    // escaped so that it can neither end the value nor start a header of its own.
    static QByteArray contentDisposition(const QString& logPath);
    // Empty when the HTTP status means the report was taken (2xx) or there is no status;
    // otherwise "HTTP <code> <reason>", the detail the failure notice shows.
    static QString statusFailure(const QVariant& status, const QVariant& reason);

signals:
    // Emitted once per send, when the upload has ended either way. `detail` is the log path
    // for LogUnreadable, and for UploadFailed the HTTP status ("HTTP 301 Moved Permanently")
    // or, without one, the network error's text.
    void reportEnded(DumpSender::Outcome outcome, const QString& detail);

public slots:
    void upLoadError(QNetworkReply::NetworkError code);
    void finishedSlot(QNetworkReply* reply);

private:
    void onAnswerData();
    void giveUp(const QString& reason);

    QPointer<QNetworkReply> m_reply;
    QTimer m_stallTimer;
    QTimer m_totalTimer;
    int m_stallTimeoutMs = kStallTimeoutMs;
    int m_totalTimeoutMs = kTotalTimeoutMs;
    QString m_givenUp;  // why the upload was given up; empty while it runs or once it ended by itself
    QByteArray m_answer; // the start of the answer's body, at most kMaxAnswerBytes
    bool m_answerCut = false;
    QString m_logPath;
    QString m_email;
    QString m_comment;
};
