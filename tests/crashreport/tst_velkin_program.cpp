// The Velkin program itself, started the way Quorvel starts it: it logs its command line, opens
// its window and waits for the user, sending nothing by itself.

#include "capturingserver.h"
#include "velkintestsupport.h"

#include <QFile>
#include <QProcess>

class VelkinProgramTest : public QObject
{
    Q_OBJECT
private slots:
    void translationsBesideTheProgram()
    {
        for (const char* name : {"Velkin", "velkin_zh.qm", "velkin_en.qm"})
            QVERIFY2(QFile::exists(QStringLiteral(QUORVEL_BIN_DIR "/") + QLatin1String(name)), name);
    }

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
        const QString log = home.filePath(QStringLiteral("2026-12-17_05-00-00.log"));
        {
            QFile f(log);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[QuorvelLog] start time -> 1765950000\n[QuorvelLog] app name -> Quorvel\n");
        }
        CapturingServer server;
        {
            QSettings settings(home.filePath(QStringLiteral("Brenik/Quorvel.conf")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("log_service_url"), server.baseUrl());
            settings.setValue(QStringLiteral("Language"), QStringLiteral("CHINESE"));
        }

        QProcess velkin;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        velkin.setProcessEnvironment(env);
        const QStringList args = withArguments ? VelkinTest::quorvelArguments(log) : QStringList();
        velkin.start(QStringLiteral(QUORVEL_BIN_DIR "/Velkin"), args);
        QVERIFY(velkin.waitForStarted());

        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += velkin.readAllStandardError()).contains(warning), 10000);
        for (const QString& arg : args)
            QVERIFY2(output.contains("\"" + arg.toLocal8Bit() + "\"\n"), output.constData());

        // The window stays up until the user confirms; nothing has been posted meanwhile.
        QTest::qWait(300);
        QCOMPARE(velkin.state(), QProcess::Running);
        QCOMPARE(server.requests().size(), 0);
        velkin.kill();
        velkin.waitForFinished();
    }
};

VELKIN_TEST_MAIN(VelkinProgramTest)
#include "tst_velkin_program.moc"
