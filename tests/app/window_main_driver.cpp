// Runs the real program entry with a scripted end, for the start-up tests:
//   close     the window closes once the event loop runs
//   badalloc  std::bad_alloc escapes the event loop
//   other     another exception escapes the event loop
//   fatal     a fatal message is logged
//   ending    the window closes, then the process keeps ending for a minute (as while a render
//             step finishes) after printing "ending"
// Any modal box is reported on standard output ("box: <title>|<text>") and closed.
#include <QApplication>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <new>
#include <stdexcept>

#include "startup.h"

static void script()
{
    const QByteArray mode = qgetenv("QUORVEL_DRIVER_MODE");
    auto* boxes = new QTimer(qApp);
    QObject::connect(boxes, &QTimer::timeout, [] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            std::printf("box: %s|%s\n", qPrintable(box->windowTitle()),
                        qPrintable(box->property("text").toString()));
            std::fflush(stdout);
            box->close();
        }
    });
    boxes->start(20);
    if (mode == "ending") {
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            std::printf("ending\n");
            std::fflush(stdout);
            QThread::sleep(60);
        });
    }
    QTimer::singleShot(50, qApp, [mode] {
        if (mode == "badalloc")
            throw std::bad_alloc();
        if (mode == "other")
            throw std::runtime_error("boom");
        if (mode == "fatal")
            qFatal("fatal boom\nforged");
        for (QWidget* widget : QApplication::topLevelWidgets())
            widget->close();
    });
}
Q_COREAPP_STARTUP_FUNCTION(script)

int main(int argc, char** argv)
{
    return quorvelMain(argc, argv);
}
