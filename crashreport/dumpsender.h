#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QString>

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

    explicit DumpSender(QObject* parent = nullptr);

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
    QString m_logPath;
    QString m_email;
    QString m_comment;
};
