#include "startup.h"

#include "engine/filenames.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QFontDatabase>
#include <QMessageBox>
#include <QSettings>

#include <cstdio>
#include <exception>
#include <new>

#include "lastrun.h"
#include "links.h"
#include "quorvel.h"
#include "runlog.h"
#include "version.h"

namespace {

const char* const linuxUiFamily = "WenQuanYi Micro Hei";

} // namespace

int quorvelMain(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    // File names from the dialog, the arguments and the folders keep their exact bytes, even
    // where they are not UTF-8.
    useExactFileNames();
    QApplication app(argc, argv);

    qDebug() << QCoreApplication::applicationDirPath();
    const int fontId = QFontDatabase::addApplicationFont(QCoreApplication::applicationDirPath() + "/SourceHanSansSC-Bold.otf");
    qDebug() << "fontId = " << fontId;
    if (fontId >= 0) {
        const QStringList families = QFontDatabase::applicationFontFamilies(fontId);
        if (!families.isEmpty()) {
            qDebug() << "msyh = " << families.first();
            QFont font(families.first(), -1, -1, false);
            font.setPixelSize(10);
            QApplication::setFont(font);
        }
    } else if (QFontDatabase().families().contains(linuxUiFamily)) {
        // Without the bundled face, the CJK UI face of the desktop: its Latin letters are narrow
        // enough for the form's fixed button and label sizes, and it renders the Chinese texts.
        QApplication::setFont(QFont(linuxUiFamily));
    }

    QCoreApplication::setApplicationName("Quorvel");
    QCoreApplication::setOrganizationName("Brenik");
    QCoreApplication::setOrganizationDomain(links::makerDomain());
    // The version the run log and the previous-run check carry (the program's file version).
    QCoreApplication::setApplicationVersion(QUORVEL_FILE_VERSION);

    QSettings settings;
    settings.setValue("Version", QUORVEL_PRODUCT_VERSION);

    const QDir logFolder = logDirectory();
    std::printf("%s\n", logFolder.absolutePath().toUtf8().constData());
    std::fflush(stdout);
    // Before this run's file exists, so the newest log it finds is an earlier run's.
    checkLastRun(logFolder, QCoreApplication::applicationDirPath());

    const QString logPath =
        logFolder.filePath(QDateTime::currentDateTime().toString("yyyy-MM-dd_hh-mm-ss") + ".log");
    setMessageLogPath(logPath);
    setRunLogPath(logPath);
    writeRunLogStart();
    // Held until the process ends, after the window's exit housekeeping: while it is held, a
    // new start does not take this run's missing clean-end line for a crash.
    const RunLogLock runLogLock(logPath);
    qInstallMessageHandler(messageHandler);

    Quorvel window;
    window.show();

    int result = 0;
    try {
        QApplication::exec();
        // Nothing of a render may outlive the event loop: stop it before the run counts as clean.
        window.shutdownWorker();
        writeRunLogFinished();
    } catch (const std::bad_alloc&) {
        qDebug() << "[ERROR] std::bad_alloc";
        result = -1;
    } catch (...) {
        qDebug() << "[ERROR] ...";
        QMessageBox::critical(nullptr, "Crashed",
                              "The application seems to crashed! \nSorry for that. \nPlease contact the developer from Brenik.",
                              QMessageBox::Ok);
        result = -1;
    }
    return result;
}
