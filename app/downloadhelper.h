#pragma once

#include <QCryptographicHash>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;
class QTimer;

// Whether two hexadecimal MD5 texts name the same digest; the letters may be in either case.
inline bool sameMd5(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Fetches one banner picture into a file on a thread of its own. The picture is written
// to a temporary file beside the target and moved into place only when it arrived whole,
// within the size limit and, when an MD5 was given, has that MD5; otherwise no file is left
// at the target.
class DownloadHelper : public QObject
{
    Q_OBJECT

public:
    // Redirects followed for one picture before it counts as failed.
    static constexpr int kMaxRedirects = 5;
    // A banner is an 800 by 390 picture, about 1 MB even uncompressed: a body larger than
    // this is not a banner, and the download stops as soon as it passes the limit.
    static constexpr qint64 kMaxPictureBytes = 8 * 1024 * 1024;
    // A request that receives nothing for this long is given up.
    static constexpr int kStallTimeoutMs = 30000;
    // A picture not in whole after this long, redirects included, is given up even while bytes
    // still trickle in, so that a dripping server cannot hold a download slot. Two minutes
    // bring a picture of the largest size over 600 kbit/s, and a banner of a few hundred
    // kilobytes over a line far slower than that.
    static constexpr int kTotalTimeoutMs = 120000;

    DownloadHelper();
    ~DownloadHelper() override;

    void setSourceUrl(const QUrl &url) { m_sourceUrl = url; }
    void setPicturePath(const QString &path) { m_picturePath = path; }
    // Hexadecimal MD5 (either case) the finished file must have; empty accepts any content.
    void setExpectedMd5(const QString &md5) { m_expectedMd5 = md5; }
    // Milliseconds without a received byte after which a request is given up.
    void setStallTimeout(int ms) { m_stallTimeoutMs = ms; }
    // Milliseconds after which the picture is given up, however it is going.
    void setTotalTimeout(int ms) { m_totalTimeoutMs = ms; }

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
    // Stops the request in flight and ends the download as failed.
    void abandon();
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
    int m_stallTimeoutMs = kStallTimeoutMs;
    int m_totalTimeoutMs = kTotalTimeoutMs;
    QTimer *m_totalTimer = nullptr; // created on the download's thread
    qint64 m_received = 0; // bytes of the current request's body
    bool m_succeeded = false;
};
