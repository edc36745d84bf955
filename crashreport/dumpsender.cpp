#include "dumpsender.h"

#include "argument.h"
#include "curlhttp.h"
#include "velkinsettings.h"

#include <QDebug>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

namespace {

QString duration(int ms)
{
    return ms % 1000 == 0 ? QStringLiteral("%1 s").arg(ms / 1000) : QStringLiteral("%1 ms").arg(ms);
}

} // namespace

DumpSender::DumpSender(QObject* parent)
    : QObject(parent)
    , m_logPath(argument(CrashReportArguments::LogPath))
{
    m_stallTimer.setSingleShot(true);
    m_totalTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, [this] {
        giveUp(QStringLiteral("no data sent or received for %1").arg(duration(m_stallTimeoutMs)));
    });
    connect(&m_totalTimer, &QTimer::timeout, this, [this] {
        giveUp(QStringLiteral("not finished within %1").arg(duration(m_totalTimeoutMs)));
    });
}

void DumpSender::setTimeLimits(int stallMs, int totalMs)
{
    m_stallTimeoutMs = stallMs;
    m_totalTimeoutMs = totalMs;
}

void DumpSender::setEmail(const QString& email)
{
    m_email = email;
}

void DumpSender::setComment(const QString& comment)
{
    m_comment = comment;
}

void DumpSender::sendReport()
{
    send();
}

QByteArray DumpSender::buildQuery(const QString& title, const QString& uuid, const QString& version,
                                  const QString& email, const QString& comment)
{
    // toPercentEncoding keeps exactly the unreserved characters (letters, digits, "-._~"), so
    // "&", "=", "#", "+" and line breaks stay inside their own value.
    auto pair = [](const char* key, const QString& value) {
        return QByteArray(key) + '=' + value.toUtf8().toPercentEncoding();
    };
    QByteArray query = pair("title", title) + '&' + pair("uuid", uuid) + '&' + pair("version", version);
    if (!email.isEmpty())
        query += '&' + pair("email", email);
    if (!comment.isEmpty())
        query += '&' + pair("description", comment);
    return query;
}

QByteArray DumpSender::contentDisposition(const QString& logPath)
{
    QByteArray name = logPath.toUtf8();
    name.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return QByteArray("form-data; name=\"file\"; filename=\"") + name + '"';
}

void DumpSender::send()
{
    QString version = argument(CrashReportArguments::ApplicationVersion);
    version.remove(QLatin1Char('.'));
    const QByteArray query = buildQuery(VelkinSettings::reportTitle(), VelkinSettings::reportUuid(), version,
                                        m_email, m_comment);

    // An empty part would reach the service as if the run had logged nothing: refuse instead.
    auto* file = new QFile(m_logPath);
    if (m_logPath.isEmpty() || !file->open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "cannot read log file" << m_logPath;
        delete file;
        emit reportEnded(LogUnreadable, m_logPath);
        return;
    }

    auto* manager = new CurlHttpManager(this);
    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("txt"));
    part.setRawHeader("Content-Disposition", contentDisposition(m_logPath));
    part.setBodyDevice(file);
    file->setParent(multiPart);
    multiPart->append(part);

    QString base = VelkinSettings::logServiceBaseUrl();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url = QUrl::fromEncoded(base.toUtf8() + "/log/v1/collect?" + query, QUrl::StrictMode);
    QNetworkReply* reply = manager->post(QNetworkRequest(url), multiPart);
    multiPart->setParent(reply);
    // Qt holds no more of the answer than we are going to read.
    reply->setReadBufferSize(kMaxAnswerBytes);
    m_reply = reply;
    m_givenUp.clear();
    m_answer.clear();
    m_answerCut = false;

    connect(reply, SIGNAL(errorOccurred(QNetworkReply::NetworkError)), this,
            SLOT(upLoadError(QNetworkReply::NetworkError)));
    connect(manager, SIGNAL(finished(QNetworkReply*)), this, SLOT(finishedSlot(QNetworkReply*)));

    // Every byte that moves, the log going out or the answer coming in, restarts the stall limit.
    auto moved = [this] { m_stallTimer.start(m_stallTimeoutMs); };
    connect(reply, &QNetworkReply::uploadProgress, this, moved);
    connect(reply, &QNetworkReply::downloadProgress, this, moved);
    connect(reply, &QNetworkReply::metaDataChanged, this, moved);
    connect(reply, &QNetworkReply::readyRead, this, [this, moved] {
        moved();
        onAnswerData();
    });
    m_stallTimer.start(m_stallTimeoutMs);
    m_totalTimer.start(m_totalTimeoutMs);
}

void DumpSender::onAnswerData()
{
    if (!m_reply || m_answerCut)
        return;
    // One byte past the limit tells that there is more; the rest is never read.
    m_answer += m_reply->read(kMaxAnswerBytes + 1 - m_answer.size());
    if (m_answer.size() <= kMaxAnswerBytes)
        return;
    m_answer.truncate(kMaxAnswerBytes);
    m_answerCut = true;
    // The status is in: stop the transfer. Not from inside the reply's own signal, and without
    // the cancellation reaching upLoadError as if the upload had failed.
    disconnect(m_reply, SIGNAL(errorOccurred(QNetworkReply::NetworkError)), this,
               SLOT(upLoadError(QNetworkReply::NetworkError)));
    QMetaObject::invokeMethod(m_reply, "abort", Qt::QueuedConnection);
}

void DumpSender::giveUp(const QString& reason)
{
    if (!m_reply)
        return;
    qWarning().noquote() << "log upload given up:" << reason;
    m_givenUp = reason;
    m_reply->abort();
}

void DumpSender::upLoadError(QNetworkReply::NetworkError code)
{
    qDebug() << code;
}

QString DumpSender::statusFailure(const QVariant& status, const QVariant& reason)
{
    if (!status.isValid())
        return QString();
    const int code = status.toInt();
    if (code >= 200 && code < 300)
        return QString();
    return QStringLiteral("HTTP %1 %2").arg(code).arg(QString::fromUtf8(reason.toByteArray())).trimmed();
}

void DumpSender::finishedSlot(QNetworkReply* reply)
{
    m_stallTimer.stop();
    m_totalTimer.stop();
    m_reply = nullptr;
    if (!m_givenUp.isEmpty()) {
        emit reportEnded(UploadFailed, m_givenUp);
        return;
    }
    // The reply's finished signal follows its error signal, so the outcome is decided here once.
    // Only a 2xx answer took the report: a redirect (Qt does not follow it for us) or any other
    // status means the log never reached the service, whatever Qt's error code says. An answer
    // cut short by us after its status still counts by that status.
    const QString status = statusFailure(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute),
                                         reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute));
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if ((reply->error() == QNetworkReply::NoError || m_answerCut) && answered && status.isEmpty()) {
        if (!m_answerCut)
            m_answer += reply->read(kMaxAnswerBytes - m_answer.size());
        else
            qDebug() << "answer longer than" << kMaxAnswerBytes << "bytes: the rest was not read";
        qDebug().noquote() << QStringLiteral("receive ") + QString::fromUtf8(m_answer);
        emit reportEnded(Sent, QString());
    } else if (!status.isEmpty()) {
        qDebug().noquote() << status;
        emit reportEnded(UploadFailed, status);
    } else {
        emit reportEnded(UploadFailed, reply->errorString());
    }
}
