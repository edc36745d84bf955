#pragma once

#include <QString>
#include <QUrl>

// Every way the program hands something to the desktop (the browser, the file manager) goes
// through here, over QDesktopServices, so tests can catch it with QDesktopServices::setUrlHandler.
namespace desktop {

// Opens the address with the desktop's handler for its scheme; false when that failed.
bool openUrl(const QUrl& url);

// Shows a folder in the file manager, or a file selected in its folder. A file is selected
// through the freedesktop file-manager interface on the session bus where one answers; otherwise
// its folder is opened.
void showItem(const QString& path);

} // namespace desktop
