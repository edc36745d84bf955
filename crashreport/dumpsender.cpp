#include "dumpsender.h"

#include "argument.h"
#include "velkinsettings.h"

#include <QDebug>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

DumpSender::DumpSender(QObject* parent)
    : QObject(parent)
    , m_logPath(argument(CrashReportArguments::LogPath))
{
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

    auto* manager = new QNetworkAccessManager(this);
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

    connect(reply, SIGNAL(errorOccurred(QNetworkReply::NetworkError)), this,
            SLOT(upLoadError(QNetworkReply::NetworkError)));
    connect(manager, SIGNAL(finished(QNetworkReply*)), this, SLOT(finishedSlot(QNetworkReply*)));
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
    // The reply's finished signal follows its error signal, so the outcome is decided here once.
    // Only a 2xx answer took the report: a redirect (Qt does not follow it for us) or any other
    // status means the log never reached the service, whatever Qt's error code says.
    const QString status = statusFailure(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute),
                                         reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute));
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (reply->error() == QNetworkReply::NoError && answered && status.isEmpty()) {
        qDebug().noquote() << QStringLiteral("receive ") + QString::fromUtf8(reply->readAll());
        emit reportEnded(Sent, QString());
    } else if (!status.isEmpty()) {
        qDebug().noquote() << status;
        emit reportEnded(UploadFailed, status);
    } else {
        emit reportEnded(UploadFailed, reply->errorString());
    }
}
