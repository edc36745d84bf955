#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpSocket>
#include <QtEndian>

// A keyboard on Qt's VNC screen, for driving a GUI program from a test: the program runs on
// the "vnc" platform (QT_QPA_PLATFORM=vnc:size=800x600:port=N) and this client speaks
// just enough of the remote framebuffer protocol (3.3, no security) to send key strokes.
class VncKeyboard
{
public:
    bool connectTo(quint16 port)
    {
        m_socket.abort();
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        if (!m_socket.waitForConnected(5000))
            return false;
        if (read(12) != "RFB 003.003\n")
            return false;
        m_socket.write("RFB 003.003\n");
        if (read(4) != QByteArray("\0\0\0\1", 4)) // security: none
            return false;
        m_socket.write("\1"); // shared
        const QByteArray init = read(24);
        return init.size() == 24 && !read(qFromBigEndian<quint32>(init.constData() + 20)).isNull();
    }

    void key(quint32 keysym, bool down)
    {
        char message[8] = {4, char(down), 0, 0};
        qToBigEndian(keysym, message + 4);
        m_socket.write(message, 8);
        m_socket.flush();
    }
    void tap(quint32 keysym)
    {
        key(keysym, true);
        key(keysym, false);
    }
    void type(const QString& text)
    {
        for (QChar c : text)
            tap(c.unicode());
    }

    static constexpr quint32 tab = 0xff09, returnKey = 0xff0d, shift = 0xffe1, space = 0x20;

private:
    QByteArray read(qint64 size)
    {
        QByteArray data;
        while (data.size() < size && (m_socket.bytesAvailable() || m_socket.waitForReadyRead(5000)))
            data += m_socket.read(size - data.size());
        return data.size() == size ? data : QByteArray();
    }

    QTcpSocket m_socket;
};
