// The Velkin program itself, started the way Quorvel starts it: it logs its command line, opens
// its window and waits for the user, sending nothing by itself; driven through its screen like a
// user would, it posts the log.

#include "capturingserver.h"
#include "vnckeyboard.h"
#include "velkintestsupport.h"

#include <QFile>
#include <QProcess>

namespace {

// The probe server closes when the function returns, which frees the port for the child process to
// bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The message pattern and logging rules are removed so the child's stderr has the exact text the
// checks search for.
QProcessEnvironment velkinEnvironment(const QString& configHome, const QString& platform)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    for (const char* var : VelkinTest::proxyVariables)
        env.remove(QLatin1String(var));
    return env;
}

// The content only needs to be readable: the posting test compares the uploaded part with the
// bytes of this file.
QString writeStaleLog(const QTemporaryDir& home)
{
    const QString log = home.filePath(QStringLiteral("2026-12-17_05-00-00.log"));
    QFile f(log);
    f.open(QIODevice::WriteOnly);
    f.write("[QuorvelLog] start time -> 1765950000\n[QuorvelLog] app name -> Quorvel\n"
            "[QuorvelLog] app version -> 1.0.0.10\nDebug: show event (:0, )\n");
    return log;
}

// The INI file lies in the folder that XDG_CONFIG_HOME points to for the child; QSettings writes
// it out when it is destroyed at the end of this function.
void writeSettings(const QTemporaryDir& home, const QString& serviceUrl)
{
    QSettings settings(home.filePath(QStringLiteral("Brenik/Quorvel.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("log_service_url"), serviceUrl);
    settings.setValue(QStringLiteral("Language"), QStringLiteral("CHINESE"));
}

} // namespace

class VelkinProgramTest : public QObject
{
    Q_OBJECT
private slots:
    // The executable and both translation files must be in the build output directory.
    void translationsBesideTheProgram()
    {
        for (const char* name : {"Velkin", "velkin_zh.qm", "velkin_en.qm"})
            QVERIFY2(QFile::exists(QStringLiteral(QUORVEL_BIN_DIR "/") + QLatin1String(name)), name);
    }

    // Each row gives the stderr warning expected with and without the usual command line.
    void startsAndWaitsForTheUser_data()
    {
        QTest::addColumn<bool>("withArguments");
        QTest::addColumn<QByteArray>("warning");
        QTest::newRow("as Quorvel starts it") << true << QByteArray("dumpPath not exist");
        QTest::newRow("no arguments") << false << QByteArray("no dumpPath specified");
    }
    void startsAndWaitsForTheUser()
    {
        QFETCH(bool, withArguments);
        QFETCH(QByteArray, warning);
        QTemporaryDir home;
        const QString log = writeStaleLog(home);
        CapturingServer server;
        writeSettings(home, server.baseUrl());

        QProcess velkin;
        velkin.setProcessEnvironment(velkinEnvironment(home.path(), QStringLiteral("offscreen")));
        const QStringList args = withArguments ? VelkinTest::quorvelArguments(log) : QStringList();
        velkin.start(QStringLiteral(QUORVEL_BIN_DIR "/Velkin"), args);
        QVERIFY(velkin.waitForStarted());

        QByteArray output;
        // readAllStandardError drains the pipe, so output keeps every chunk read while QTRY
        // retries for up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT((output += velkin.readAllStandardError()).contains(warning), 10000);
        // Each argument must appear in double quotes at the end of a line, as the program logs its
        // command line.
        for (const QString& arg : args)
            QVERIFY2(output.contains("\"" + arg.toLocal8Bit() + "\"\n"), output.constData());

        // The window stays up until the user confirms; nothing has been posted meanwhile.
        QTest::qWait(300);
        QCOMPARE(velkin.state(), QProcess::Running);
        QCOMPARE(server.requests().size(), 0);
        // The window never closes by itself, so the process is killed rather than waited for.
        velkin.kill();
        velkin.waitForFinished();
    }

    // The user types an e-mail address, goes back to Confirm and presses it, then closes the
    // notice; the exit status tells whether the log reached the service.
    void postsTheLogWhenTheUserConfirms_data()
    {
        // The exit code is 0 when the service answered and 1 when nothing was listening.
        QTest::addColumn<bool>("serviceUp");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("service answers") << true << 0;
        QTest::newRow("service down") << false << 1;
    }
    void postsTheLogWhenTheUserConfirms()
    {
        QFETCH(bool, serviceUp);
        QFETCH(int, exitCode);
        QTemporaryDir home;
        const QString log = writeStaleLog(home);
        auto server = std::make_unique<CapturingServer>();
        writeSettings(home, server->baseUrl());
        // Destroying the server closes its port, while the settings still name its address.
        if (!serviceUp)
            server.reset();

        // The vnc platform serves the window on this port, and the keyboard sends keys to it
        // there.
        const quint16 port = freePort();
        QProcess velkin;
        // The child's output goes to the test's own output, not to pipes that nobody reads.
        velkin.setProcessChannelMode(QProcess::ForwardedChannels);
        velkin.setProcessEnvironment(
            velkinEnvironment(home.path(), QStringLiteral("vnc:size=800x600:port=%1").arg(port)));
        velkin.start(QStringLiteral(QUORVEL_BIN_DIR "/Velkin"), VelkinTest::quorvelArguments(log));
        QVERIFY(velkin.waitForStarted());
        // Return closes the notice once it is up; the program then ends.
        VncKeyboard keyboard;
        // The lambda tells the helper when the program has ended after the notice is closed.
        QVERIFY(sendReportAsUser(keyboard, port, QStringLiteral("me@example.org"),
                                 [&velkin] { return velkin.state() == QProcess::NotRunning; }));

        QCOMPARE(velkin.state(), QProcess::NotRunning);
        QCOMPARE(velkin.exitStatus(), QProcess::NormalExit);
        QCOMPARE(velkin.exitCode(), exitCode);
        if (!serviceUp)
            return;
        QCOMPARE(server->requests().size(), 1);
        const CapturedRequest& request = server->requests().first();
        // The query carries the default title and uuid, the version from the arguments and the
        // e-mail with "@" encoded as %40.
        QCOMPARE(request.target,
                 QByteArray("/log/v1/collect?title=TELVO&uuid=510619&version=10010&email=me%40example.org"));
        QCOMPARE(request.parts.size(), 1);
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The single part must hold the log's bytes unchanged.
        QCOMPARE(request.parts[0].body, f.readAll());
    }
};

VELKIN_TEST_MAIN(VelkinProgramTest)
#include "tst_velkin_program.moc"
