/*
 * Downloads one picture into a QSaveFile while hashing it with MD5. startDownload arms the total
 * timer and opens the target, and startRequest issues the GET through a CurlHttpManager.
 * httpReadyRead streams body bytes to disk under the size limit, and httpFinished either follows a
 * redirect by reopening the target or ends the download. Failures and success both end in finish,
 * which stops the timer, checks the MD5, commits or discards the file, and emits downloadvalue and
 * then downfinished.
 */
#include "downloadhelper.h"

#include "curlhttp.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>

DownloadHelper::DownloadHelper() = default;

DownloadHelper::~DownloadHelper()
{
    // An unfinished temporary file is discarded by QSaveFile itself.
    delete m_file;
}

bool DownloadHelper::isFetchableUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

void DownloadHelper::doWork()
{
    startDownload(m_sourceUrl, m_picturePath);
}

// Starts the file afresh: a previous QSaveFile is dropped uncommitted, and the byte count and MD5
// restart, so a redirect's body never counts toward the picture.
bool DownloadHelper::openTarget()
{
    delete m_file;
    m_file = new QSaveFile(m_picturePath);
    m_received = 0;
    m_hash.reset();
    if (!m_file->open(QIODevice::WriteOnly)) {
        qDebug() << "cannot write" << m_picturePath << m_file->errorString();
        delete m_file;
        m_file = nullptr;
        return false;
    }
    return true;
}

void DownloadHelper::startDownload(QUrl url, QString path)
{
    qDebug() << "download from " << url;
    qDebug() << "         to " << path;
    m_picturePath = path;
    m_redirects = 0;
    m_succeeded = false;
    if (!m_totalTimer) {
        m_totalTimer = new QTimer(this);
        m_totalTimer->setSingleShot(true);
        connect(m_totalTimer, &QTimer::timeout, this, [this] {
            qWarning() << "banner picture download not finished within" << m_totalTimeoutMs << "ms, given up:"
                       << m_currentUrl.toString();
            abandon();
        });
    }
    m_totalTimer->start(m_totalTimeoutMs);

    // An old file at the target is removed first, so a failed download leaves nothing there.
    if (QFile::exists(path))
        QFile::remove(path);
    // A target that cannot be written still ends the download with its signals, so the
    // window counts the picture and the thread can end.
    if (!openTarget()) {
        finish(false);
        return;
    }
    startRequest(url);
}

void DownloadHelper::startRequest(QUrl url)
{
    qDebug() << "start request " << url;
    m_currentUrl = url;
    // Redirect targets pass through here too, so a redirect to a scheme other than http or https
    // fails the download.
    if (!isFetchableUrl(url)) {
        qDebug() << "refused to fetch" << url.toString();
        finish(false);
        return;
    }
    if (!m_manager)
        m_manager = new CurlHttpManager(this);
    QNetworkRequest request(url);
    // Restarted by every received byte: a slow picture goes on, a silent one is aborted.
    request.setTransferTimeout(m_stallTimeoutMs);
    m_reply = m_manager->get(request);
    connect(m_reply, SIGNAL(finished()), this, SLOT(httpFinished()));
    connect(m_reply, SIGNAL(readyRead()), this, SLOT(httpReadyRead()));
}

void DownloadHelper::httpReadyRead()
{
    if (!m_file || !m_reply)
        return;
    qDebug() << "write file " << m_file->fileName();
    // A body announced or grown past the limit is cut off here, before it reaches the disk.
    const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    // Reads at most one byte past what the limit still allows. With 8 MiB already received, one
    // more byte is read, m_received passes the limit and the download is abandoned.
    const QByteArray bytes = m_reply->read(kMaxPictureBytes - m_received + 1);
    m_received += bytes.size();
    if (announced > kMaxPictureBytes || m_received > kMaxPictureBytes) {
        qWarning() << "banner picture larger than" << kMaxPictureBytes << "bytes, discarded:"
                   << m_currentUrl.toString();
        abandon();
        return;
    }
    if (m_file->write(bytes) != bytes.size()) {
        qWarning() << "cannot write" << m_picturePath << m_file->errorString();
        abandon();
        return;
    }
    m_hash.addData(bytes);
}

void DownloadHelper::abandon()
{
    // m_reply is cleared and the reply disconnected before abort, so a finished signal raised by
    // the abort never reaches httpFinished and finish runs only once.
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    finish(false);
}

void DownloadHelper::httpFinished()
{
    // Bytes still buffered at the end are written before the reply is examined. This can itself
    // abandon the download and clear m_reply, which the check below catches.
    if (m_reply && m_reply->bytesAvailable() > 0)
        httpReadyRead();
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();

    if (reply->error() == QNetworkReply::OperationCanceledError) {
        // Nothing else here aborts a reply: the stall timeout did.
        qWarning() << "banner picture download stalled for" << m_stallTimeoutMs << "ms, given up:"
                   << m_currentUrl.toString();
        finish(false);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qDebug() << "download failed" << m_currentUrl.toString() << reply->errorString();
        finish(false);
        return;
    }

    const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (!target.isNull()) {
        // With kMaxRedirects at 5, the sixth redirect fails the download.
        if (++m_redirects > kMaxRedirects) {
            qDebug() << "too many redirects for" << m_sourceUrl.toString();
            finish(false);
            return;
        }
        // The redirect's own body must not end up in the picture: start the file afresh.
        if (!openTarget()) {
            finish(false);
            return;
        }
        // A relative redirect target is resolved against the URL just fetched, not the original
        // one.
        startRequest(m_currentUrl.resolved(target.toUrl()));
        return;
    }

    finish(true);
}

void DownloadHelper::finish(bool ok)
{
    if (m_totalTimer)
        m_totalTimer->stop();
    if (m_file) {
        // The hash covers exactly the bytes written since the last openTarget, that is, the final
        // response's body.
        if (ok && !m_expectedMd5.isEmpty()) {
            const QString actual = QString::fromLatin1(m_hash.result().toHex());
            if (!sameMd5(actual, m_expectedMd5)) {
                qDebug() << "md5 mismatch for" << m_sourceUrl.toString() << actual << "expected" << m_expectedMd5;
                ok = false;
            }
        }
        // Deleting an uncommitted QSaveFile discards its temporary file.
        if (ok)
            ok = m_file->commit();
        delete m_file;
        m_file = nullptr;
    } else {
        ok = false;
    }
    m_succeeded = ok;
    // Both signals are emitted on failure too; listeners tell the outcome from succeeded().
    emit downloadvalue(m_sourceUrl.toString(), m_picturePath);
    emit downfinished();
}
