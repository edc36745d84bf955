/*
 * Hands addresses and files to the desktop. openUrl forwards to QDesktopServices. showItem opens a
 * folder directly, asks a freedesktop file manager on the session bus to select an existing file,
 * and opens the file's folder when that request fails.
 */
#include "desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

namespace desktop {

bool openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

namespace {

bool selectInFileManager(const QString& path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems");
    // The path travels as one URI inside a list: nothing in it is ever parsed as a command.
    call << QStringList(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)) << QString();
    // Blocks for up to 3000 ms; an error reply or a timeout gives false, so showItem falls back to
    // opening the folder.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

void showItem(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
        return;
    }
    if (info.exists() && selectInFileManager(info.absoluteFilePath()))
        return;
    openUrl(QUrl::fromLocalFile(info.absolutePath()));
}

} // namespace desktop
