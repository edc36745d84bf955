// From a stale run log to the log service: the previous-run check starts the real crash reporter,
// which the test drives through its screen like a user, and the reporter posts the log to a
// service on 127.0.0.1.

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include "capturingserver.h"
#include "lastrun.h"
#include "vnckeyboard.h"
#include "version.h"
#include "window_testenv.h"

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool screenIsUp(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

} // namespace

class LastRunVelkinTest : public QObject
{
    Q_OBJECT

private slots:
    void staleLogReachesTheService()
    {
        QTemporaryDir logs;
        const QString log = logs.filePath("2026-12-17_05-00-00.log");
        {
            QFile f(log);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[QuorvelLog] start time -> 1765950000\n[QuorvelLog] app name -> Quorvel\n"
                    "[QuorvelLog] app version -> " QUORVEL_FILE_VERSION "\n[QuorvelLog] app path -> /opt/quorvel/Quorvel\n"
                    "[QuorvelLog] log path -> " +
                    log.toUtf8() + "\nDebug: show event (:0, )\n");
        }
        CapturingServer server;
        {
            QSettings settings;
            settings.setValue("log_service_url", server.baseUrl());
            settings.setValue("Language", "ENGLISH");
        }
        for (const char* var : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            qunsetenv(var);

        // The reporter inherits this environment: its screen is a VNC server the test types into.
        const quint16 port = freePort();
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        qputenv("QT_QPA_PLATFORM", QByteArray("vnc:size=800x600:port=") + QByteArray::number(port));
        checkLastRun(QDir(logs.path()), QUORVEL_BIN_DIR);
        qputenv("QT_QPA_PLATFORM", platform);

        // Return closes the notice once it is up; then the reporter ends and its screen goes.
        VncKeyboard keyboard;
        QVERIFY2(sendReportAsUser(keyboard, port, QStringLiteral("me@example.org"),
                                  [port] { return !screenIsUp(port); }),
                 "the crash reporter did not start");
        QVERIFY2(!screenIsUp(port), "the crash reporter did not end");

        QCOMPARE(server.requests().size(), 1);
        const CapturedRequest& request = server.requests().first();
        QCOMPARE(request.path(), QByteArray("/log/v1/collect"));
        QCOMPARE(request.target,
                 QByteArray("/log/v1/collect?title=TELVO&uuid=510619&version=10010&email=me%40example.org"));
        QCOMPARE(request.parts.size(), 1);
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(request.parts[0].body, f.readAll());
    }
};

QUORVEL_WINDOW_TEST_MAIN(LastRunVelkinTest)
#include "lastrun_velkin_e2e_test.moc"
