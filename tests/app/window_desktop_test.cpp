// Showing a file in the file manager: over the freedesktop interface on a private session bus
// that this test starts, with a stand-in file manager that records what it was asked.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "desktop.h"
#include "prompt.h"
#include "window_testenv.h"

// Registered on the private bus under the freedesktop file-manager name with all slots exported,
// so the program's ShowItems call lands here.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // The URIs of every ShowItems call in order; the object lives on serviceThread, so the test
    // reads and clears this only through blocking calls into that thread.
    QStringList shown;

public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

class DesktopTest : public QObject
{
    Q_OBJECT

    QProcess bus;
    // Gives the fake its own event loop, so it can answer bus calls made from the test thread.
    QThread serviceThread;
    FakeFileManager* fileManager = nullptr;

private slots:
    void initTestCase()
    {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed");
        const QString socket = QDir::tempPath() + "/bus";
        // --print-address=1 makes the daemon print its address on standard output, which the next
        // lines read; --nofork keeps it a child process that terminate() can stop.
        bus.start(daemon, {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket, "--print-address=1"});
        QVERIFY(bus.waitForStarted());
        QVERIFY(bus.waitForReadyRead(10000));
        const QByteArray address = bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // The program's own connection is the session bus; it is made at its first use, after this.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        serviceThread.start();
        fileManager = new FakeFileManager();
        fileManager->moveToThread(&serviceThread);
        bool registered = false;
        // The connection is made and registered inside serviceThread; the blocking call waits
        // until the lambda has run, so writing the local registered by reference is sound.
        QMetaObject::invokeMethod(fileManager, [&] {
            QDBusConnection connection = QDBusConnection::connectToBus(QString::fromLatin1(address), "file-manager");
            registered = connection.registerService("org.freedesktop.FileManager1") &&
                         connection.registerObject("/org/freedesktop/FileManager1", fileManager,
                                                   QDBusConnection::ExportAllSlots);
        }, Qt::BlockingQueuedConnection);
        QVERIFY(registered);
    }

    void cleanupTestCase()
    {
        if (fileManager) {
            // The bus connection is dropped and the object deleted inside its own thread before
            // that thread is quit.
            QMetaObject::invokeMethod(fileManager, [this] {
                QDBusConnection::disconnectFromBus("file-manager");
                delete fileManager;
            }, Qt::BlockingQueuedConnection);
        }
        serviceThread.quit();
        serviceThread.wait();
        bus.terminate();
        bus.waitForFinished();
    }

    // A file is selected by the file manager; the path travels as one URI, whatever it holds.
    void fileIsSelected_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "IMG_0001.dng";
        QTest::newRow("blanks and quotes") << "a \"b\" 'c' d.dng";
        QTest::newRow("shell and list characters") << "x;rm -rf ~,y&$(z)%20.dng";
    }

    void fileIsSelected()
    {
        QFETCH(QString, name);
        UrlRecorder recorder;
        QTemporaryDir folder;
        const QString path = folder.path() + "/" + name;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Calls from earlier data rows are cleared so that exactly this row's call is counted.
        QMetaObject::invokeMethod(fileManager, [this] { fileManager->shown.clear(); }, Qt::BlockingQueuedConnection);

        showInExplorer(nullptr, path);

        QStringList shown;
        QMetaObject::invokeMethod(fileManager, [&] { shown = fileManager->shown; }, Qt::BlockingQueuedConnection);
        QCOMPARE(shown.size(), 1);
        // The single URI decodes back to the exact path, with its quotes, blanks and shell
        // characters included.
        QCOMPARE(QUrl(shown.first()).toLocalFile(), path);
        QVERIFY(recorder.urls.isEmpty());
    }

    void folderIsOpened()
    {
        UrlRecorder recorder;
        QTemporaryDir folder;
        showInExplorer(nullptr, folder.path());
        // A folder is opened as exactly one local-file URL through the desktop.
        QCOMPARE(recorder.urls, QList<QUrl>() << QUrl::fromLocalFile(folder.path()));
    }
};

QUORVEL_WINDOW_TEST_MAIN(DesktopTest)
#include "window_desktop_test.moc"
