#pragma once

#include <QCryptographicHash>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;

// Fetches one banner picture into a file on a thread of its own. The picture is written
// to a temporary file beside the target and moved into place only when it arrived whole
// and, when an MD5 was given, has that MD5; otherwise no file is left at the target.
class DownloadHelper : public QObject
{
    Q_OBJECT

public:
    // Redirects followed for one picture before it counts as failed.
    static constexpr int kMaxRedirects = 5;

    DownloadHelper();
    ~DownloadHelper() override;

    void setSourceUrl(const QUrl &url) { m_sourceUrl = url; }
    void setPicturePath(const QString &path) { m_picturePath = path; }
    // Lower-case hexadecimal MD5 the finished file must have; empty accepts any content.
    void setExpectedMd5(const QString &md5) { m_expectedMd5 = md5; }

    QUrl sourceUrl() const { return m_sourceUrl; }
    QString picturePath() const { return m_picturePath; }
    // Whether the last download ended with a verified file at the picture path.
    bool succeeded() const { return m_succeeded; }

    // Only plain and secure web addresses are fetched or followed.
    static bool isFetchableUrl(const QUrl &url);

    void startDownload(QUrl url, QString path);
    void startRequest(QUrl url);

signals:
    void downfinished();
    void downloadvalue(QString souracepath, QString imagepath);

protected slots:
    void httpFinished();
    void httpReadyRead();

public slots:
    void doWork();

private:
    bool openTarget();
    void finish(bool ok);

    QNetworkAccessManager *m_manager = nullptr;
    QNetworkReply *m_reply = nullptr;
    QUrl m_currentUrl;
    QSaveFile *m_file = nullptr;
    QCryptographicHash m_hash{QCryptographicHash::Md5};
    QUrl m_sourceUrl;
    QString m_picturePath;
    QString m_expectedMd5;
    int m_redirects = 0;
    bool m_succeeded = false;
    bool m_writeFailed = false;
};
