#pragma once

// A one-shot HTTP server on 127.0.0.1 that records each request (request line, headers and
// the parts of a multipart/form-data body) and answers with a chosen status, or, with status 0,
// never answers.

#include <QByteArray>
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

class CapturingServer : public QObject
{
    Q_OBJECT
public:
    explicit CapturingServer(int status = 200, QByteArray replyBody = "{\"code\":0}");

    QString baseUrl() const;
    const QList<CapturedRequest>& requests() const { return m_requests; }

signals:
    void requestCaptured();

private:
    void onConnection();
    void onData(QTcpSocket* socket);

    QTcpServer m_server;
    int m_status;
    QByteArray m_replyBody;
    QList<CapturedRequest> m_requests;
};
