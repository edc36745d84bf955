#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpSocket>
#include <QTest>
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

// What a user of the report dialog does: waits for its screen, types an e-mail address, goes
// back round to Confirm and presses it, then closes the notice with Return until `ended()`
// says the reporter has gone. False when the screen never came up.
template <class Ended>
bool sendReportAsUser(VncKeyboard& keyboard, quint16 port, const QString& email, Ended ended)
{
    bool connected = false;
    for (int i = 0; i < 100 && !connected; ++i)
        if (!(connected = keyboard.connectTo(port)))
            QTest::qWait(100); // the screen is not up yet
    if (!connected)
        return false;
    QTest::qWait(300); // the window shows before the event loop reads the keys
    keyboard.type(email);
    keyboard.key(VncKeyboard::shift, true);
    keyboard.tap(VncKeyboard::tab); // from the e-mail line back round to Confirm
    keyboard.key(VncKeyboard::shift, false);
    keyboard.tap(VncKeyboard::space);
    // The waits keep the caller's event loop running, so that a server there can answer.
    for (int i = 0; i < 75 && !ended(); ++i) {
        QTest::qWait(200);
        keyboard.tap(VncKeyboard::returnKey);
    }
    return true;
}
