// The previous-run check: which run log it reads, when it starts the crash reporter, and the
// eight arguments it passes.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include "lastrun.h"
#include "render_support.h"
#include "runlog.h"
#include "version.h"

namespace {

struct Start
{
    QString program;
    QStringList arguments;
};

const char* const startLines = "[QuorvelLog] start time -> 1765950000\n"
                               "[QuorvelLog] app name -> Quorvel\n"
                               "[QuorvelLog] app version -> " QUORVEL_FILE_VERSION "\n"
                               "[QuorvelLog] app path -> /opt/quorvel/Quorvel\n"
                               "[QuorvelLog] log path -> /logs/2026-12-17_05-00-00.log\n";

void writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Starts the program entry with a scripted end (window_main_driver) in its own data and config
// folders under `home`; the banner feed asks a closed local port.
void startDriver(QProcess& driver, const QString& program, const char* mode, const QTemporaryDir& home)
{
    QDir().mkpath(home.filePath("config/Brenik"));
    writeFile(home.filePath("config/Brenik/Quorvel.conf"), "[General]\nbanner_feed_url=http://127.0.0.1:9\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUORVEL_DRIVER_MODE", mode);
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    driver.setProcessEnvironment(env);
    driver.start(program, QStringList());
}

} // namespace

class LastRunTest : public QObject
{
    Q_OBJECT

    QuietSystemInfo info;
    QList<Start> starts;

private slots:
    void initTestCase()
    {
        Quorvel::setSystemInfoProvider(&info);
        setDetachedStarter([this](const QString& program, const QStringList& arguments) {
            starts << Start{program, arguments};
            return true;
        });
    }
    void cleanupTestCase() { setDetachedStarter({}); }
    void init()
    {
        starts.clear();
        resetWindowSettings();
    }

    // Each row: the log files of the folder (name, text); the last by name is the newest. The
    // check runs at start-up, or from Help -> Feedback when the row names this run's own log;
    // a live process other than this one may hold the lock of one log.
    void logs_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<QByteArray>>("texts");
        QTest::addColumn<QStringList>("arguments"); // empty: nothing started
        QTest::addColumn<QString>("own");            // empty: at start-up
        QTest::addColumn<QString>("heldElsewhere");
        const QStringList expected{"", "1765950000", "Quorvel", QUORVEL_FILE_VERSION, "", "",
                                   "/opt/quorvel/Quorvel", "/logs/2026-12-17_05-00-00.log"};
        const QByteArray start(startLines);
        QTest::newRow("clean end") << QStringList{"a.log"}
                                   << QList<QByteArray>{start + "Debug: x (:0, )\n[QuorvelLog] finished -> true\n"}
                                   << QStringList() << QString() << QString();
        QTest::newRow("unclean end") << QStringList{"a.log"} << QList<QByteArray>{start + "Debug: x (:0, )\n"}
                                     << expected << QString() << QString();
        QTest::newRow("two runs in one file: later values, the first clean end counts")
            << QStringList{"a.log"}
            << QList<QByteArray>{start + "[QuorvelLog] finished -> true\n" + QByteArray(startLines).replace("1765950000", "1765950001")}
            << QStringList() << QString() << QString();
        QTest::newRow("two runs in one file, neither clean: later values")
            << QStringList{"a.log"}
            << QList<QByteArray>{QByteArray(startLines).replace(QUORVEL_FILE_VERSION, "0.9") + start} << expected << QString() << QString();
        QTest::newRow("\" -> \" inside a value: the line is skipped")
            << QStringList{"a.log"}
            << QList<QByteArray>{start + "[QuorvelLog] app path -> /a -> b\n"} << expected << QString() << QString();
        QTest::newRow("empty application name") << QStringList{"a.log"}
                                                << QList<QByteArray>{start + "[QuorvelLog] app name -> \n"}
                                                << QStringList() << QString() << QString();
        QTest::newRow("no version") << QStringList{"a.log"}
                                    << QList<QByteArray>{QByteArray(startLines).replace("app version", "version")}
                                    << QStringList() << QString() << QString();
        QTest::newRow("any character after the marker")
            << QStringList{"a.log"}
            << QList<QByteArray>{QByteArray(startLines).replace("[QuorvelLog] app path", "[QuorvelLog]_app path")}
            << expected << QString() << QString();
        QTest::newRow("marker in another case is no entry")
            << QStringList{"a.log"}
            << QList<QByteArray>{QByteArray(startLines).replace("[QuorvelLog] app name", "[quorvellog] app name")}
            << QStringList() << QString() << QString();
        QTest::newRow("older unclean log, newer clean log")
            << QStringList{"2026-12-16_10-00-00.log", "2026-12-17_10-00-00.log"}
            << QList<QByteArray>{start, start + "[QuorvelLog] finished -> true\n"} << QStringList() << QString() << QString();
        QTest::newRow("newest by name ignoring case, other files ignored")
            << QStringList{"B.log", "a.log", "z.txt"}
            << QList<QByteArray>{start, start + "[QuorvelLog] finished -> true\n", start} << expected << QString() << QString();
        QTest::newRow("no log") << QStringList{"x.txt"} << QList<QByteArray>{start} << QStringList() << QString() << QString();
        // A second Quorvel started later is still running: its log is the newest and no crash.
        const QStringList twoRuns{"2026-12-17_05-00-00.log", "2026-12-17_06-00-00.log"};
        const QByteArray later = QByteArray(startLines).replace("1765950000", "1765953600").replace("05-00-00", "06-00-00");
        QTest::newRow("newest log held by a live process, at start-up")
            << twoRuns << QList<QByteArray>{start, later} << QStringList() << QString() << twoRuns[1];
        QTest::newRow("Feedback while a later run is still going: this run's report")
            << twoRuns << QList<QByteArray>{start, later} << expected << twoRuns[0] << twoRuns[1];
    }
    void logs()
    {
        QFETCH(QStringList, names);
        QFETCH(QList<QByteArray>, texts);
        QFETCH(QStringList, arguments);
        QFETCH(QString, own);
        QFETCH(QString, heldElsewhere);
        // The program's own log folder, as Feedback reads it.
        const QDir folder = logDirectory();
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
            QVERIFY(QFile::remove(folder.filePath(name)));
        for (int i = 0; i < names.size(); ++i)
            writeFile(folder.filePath(names[i]), texts[i]);
        QProcess holder;
        if (!heldElsewhere.isEmpty()) {
            // A lock as Qt writes it, naming a process that runs: pid, program name, host.
            holder.start("sleep", QStringList{"60"});
            QVERIFY(holder.waitForStarted());
            writeFile(runLogLockPath(folder.filePath(heldElsewhere)),
                      QByteArray::number(holder.processId()) + "\nsleep\n" + QSysInfo::machineHostName().toUtf8() + "\n");
            QCOMPARE(runLogHolder(folder.filePath(heldElsewhere)), RunLogHolder::AnotherProcess);
        }
        QString programFolder = "/opt/quorvel";
        if (own.isEmpty()) {
            checkLastRun(QDir(folder.path()), programFolder);
        } else {
            setRunLogPath(folder.filePath(own));
            OpenWindow window;
            window.ui.actionFeedback->trigger();
            setRunLogPath(QString());
            programFolder = QCoreApplication::applicationDirPath();
        }
        if (arguments.isEmpty()) {
            QCOMPARE(starts.size(), 0);
            return;
        }
        QCOMPARE(starts.size(), 1);
        QCOMPARE(starts[0].program, programFolder + "/Velkin");
        QCOMPARE(starts[0].arguments, arguments);
    }

    // The real detached start: a stand-in Velkin records the arguments it was given.
    void startsTheProgramDetached()
    {
        setDetachedStarter({});
        QTemporaryDir program, logs;
        const QString record = program.filePath("arguments");
        writeFile(program.filePath("Velkin"),
                  "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"" + record.toLocal8Bit() + ".part\"\n"
                  "mv \"" + record.toLocal8Bit() + ".part\" \"" + record.toLocal8Bit() + "\"\n");
        QFile::setPermissions(program.filePath("Velkin"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(logs.filePath("a.log"), startLines);
        checkLastRun(QDir(logs.path()), program.path());
        setDetachedStarter([this](const QString& p, const QStringList& a) {
            starts << Start{p, a};
            return true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
        QFile f(record);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("[]\n[1765950000]\n[Quorvel]\n[" QUORVEL_FILE_VERSION "]\n[]\n[]\n[/opt/quorvel/Quorvel]\n"
                                         "[/logs/2026-12-17_05-00-00.log]\n"));
    }

    // At start-up, before the new run's log exists, the program checks the newest earlier log.
    // The program runs from a copy beside a stand-in reporter.
    void startupChecksThePreviousRun()
    {
        QTemporaryDir program, home;
        const QString record = program.filePath("arguments");
        QVERIFY(QFile::copy(QUORVEL_BIN_DIR "/window_main_driver", program.filePath("driver")));
        writeFile(program.filePath("Velkin"), "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + record.toLocal8Bit() + "\"\n");
        for (const char* name : {"driver", "Velkin"})
            QFile::setPermissions(program.filePath(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString logs = home.filePath("data/Brenik/Quorvel/log");
        QDir().mkpath(logs);
        writeFile(logs + "/2026-12-17_05-00-00.log", startLines);

        QProcess driver;
        startDriver(driver, program.filePath("driver"), "close", home);
        QVERIFY(driver.waitForFinished(60000));
        QCOMPARE(driver.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
        QFile f(record);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("|1765950000|Quorvel|" QUORVEL_FILE_VERSION "|||/opt/quorvel/Quorvel|"
                                         "/logs/2026-12-17_05-00-00.log|"));
    }

    // The window of a run has closed, but its process is still ending (a render step finishes)
    // and holds its log: a start in those seconds offers nothing. Once that process is gone
    // without its clean-end line, the lock it left behind no longer hides the crash.
    void aRunThatIsStillEndingIsNoCrash()
    {
        QTemporaryDir home;
        QProcess driver;
        startDriver(driver, QUORVEL_BIN_DIR "/window_main_driver", "ending", home);
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += driver.readAllStandardOutput()).contains("ending\n"), 60000);

        const QDir logs(home.filePath("data/Brenik/Quorvel/log"));
        const QStringList names = logs.entryList(QStringList() << "*.log", QDir::Files);
        QCOMPARE(names.size(), 1);
        const QString log = logs.filePath(names.first());
        QVERIFY(QFile::exists(runLogLockPath(log)));
        checkLastRun(logs, "/opt/quorvel");
        QCOMPARE(starts.size(), 0);

        driver.kill();
        QVERIFY(driver.waitForFinished(10000));
        QVERIFY(QFile::exists(runLogLockPath(log)));
        checkLastRun(logs, "/opt/quorvel");
        QCOMPARE(starts.size(), 1);
        QCOMPARE(starts[0].arguments.value(2), QString("Quorvel"));
        QCOMPARE(starts[0].arguments.value(7), log);
        QVERIFY(!QFile::exists(runLogLockPath(log)));
    }

    // From the Help menu the newest log is the running program's own (no clean end yet): every
    // click starts the reporter beside the program with this run's details.
    void feedbackTwice()
    {
        QDir logs = logDirectory();
        const QString path = logs.filePath("2026-12-17_06-00-00.log");
        writeFile(path, QByteArray(startLines).replace("/logs/2026-12-17_05-00-00.log", path.toUtf8()));
        const RunLogLock ownLock(path); // as the program holds it
        setRunLogPath(path);
        OpenWindow window;
        window.ui.actionFeedback->trigger();
        window.ui.actionFeedback->trigger();
        QCOMPARE(starts.size(), 2);
        QCOMPARE(starts[1].program, QCoreApplication::applicationDirPath() + "/Velkin");
        QCOMPARE(starts[1].arguments.value(7), path);
        QCOMPARE(starts[0].arguments, starts[1].arguments);
        setRunLogPath(QString());
    }
};

QUORVEL_WINDOW_TEST_MAIN(LastRunTest)
#include "lastrun_test.moc"
