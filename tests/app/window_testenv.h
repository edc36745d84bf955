#pragma once

// Shared by the window's tests: every test program runs with its own temporary data, config and
// temp folders, no session bus (so no file manager can be asked to open anything), and a URL
// recorder in place of the browser and the file manager.

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QList>
#include <QObject>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

class TestEnvironment
{
public:
    TestEnvironment()
        : root(QDir::tempPath() + "/quorvel-window-test-XXXXXX")
    {
        for (const char* name : {"data", "config", "cache", "tmp"})
            QDir(root.path()).mkpath(name);
        QFile::setPermissions(root.path() + "/tmp", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + "/data"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.path() + "/config"));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(root.path() + "/cache"));
        qputenv("TMPDIR", QFile::encodeName(root.path() + "/tmp"));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.path() + "/tmp"));
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    QString path(const QString& sub) const { return root.path() + "/" + sub; }

    QTemporaryDir root;
};

// Catches every URL the program hands to the desktop.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    UrlRecorder()
    {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(scheme, this, "handle");
    }
    ~UrlRecorder() override
    {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(scheme);
    }

    QList<QUrl> urls;

public slots:
    void handle(const QUrl& url) { urls << url; }
};

// The application scope the program runs in.
inline void useQuorvelScope()
{
    QCoreApplication::setApplicationName("Quorvel");
    QCoreApplication::setOrganizationName("Brenik");
}

#define QUORVEL_WINDOW_TEST_MAIN(TestClass)                                                        \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        TestEnvironment environment;                                                               \
        QApplication app(argc, argv);                                                              \
        useQuorvelScope();                                                                         \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
