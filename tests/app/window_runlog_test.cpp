#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <atomic>
#include <thread>

#include "runlog.h"
#include "version.h"
#include "window_testenv.h"

namespace {

QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith('\n'))
        text.chop(1);
    return text.split('\n');
}

} // namespace

class RunLogTest : public QObject
{
    Q_OBJECT

private:
    // Runs the program entry in a child process with a scripted end; its own data and config
    // folders keep each run's logs apart.
    struct Run
    {
        int exitCode = 0;
        QProcess::ExitStatus status = QProcess::NormalExit;
        QString out;
        QStringList log;
        QStringList locks; // lock files left in the log folder
    };

    Run runDriver(const QString& mode)
    {
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUORVEL_DRIVER_MODE", mode);
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
        env.insert("QT_NO_GLIB", "1"); // exceptions then leave the event loop through Qt's own code
        // The banner feed asks a closed local port: no traffic leaves the machine.
        QDir().mkpath(home.path() + "/config/Brenik");
        QFile settings(home.path() + "/config/Brenik/Quorvel.conf");
        if (settings.open(QIODevice::WriteOnly))
            settings.write("[General]\nbanner_feed_url=http://127.0.0.1:9\n");
        settings.close();
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QString(QUORVEL_BIN_DIR) + "/window_main_driver", QStringList());
        Run run;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
        }
        run.exitCode = process.exitCode();
        run.status = process.exitStatus();
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        const QDir logs(home.path() + "/data/Brenik/Quorvel/log");
        const QStringList names = logs.entryList(QStringList() << "*.log", QDir::Files);
        if (names.size() == 1)
            run.log = readLines(logs.filePath(names.first()));
        run.locks = logs.entryList(QStringList() << "*.lock", QDir::Files | QDir::Hidden);
        return run;
    }

private slots:
    void init()
    {
        QDir dir = logDirectory();
        for (const QString& name : dir.entryList(QDir::Files))
            dir.remove(name);
    }

    void startLinesByteForByte()
    {
        QCoreApplication::setApplicationVersion(QUORVEL_FILE_VERSION);
        const QString path = logDirectory().filePath("2026-01-02_03-04-05.log");
        setRunLogPath(path);
        const quint32 before = quint32(QDateTime::currentSecsSinceEpoch());
        writeRunLogStart();
        const quint32 after = quint32(QDateTime::currentSecsSinceEpoch());

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const QList<QByteArray> lines = bytes.split('\n');
        QCOMPARE(lines.size(), 6);
        QVERIFY(lines.last().isEmpty()); // every line ends with one line feed, no carriage return
        QVERIFY(!bytes.contains('\r'));
        const QByteArray prefix = "[QuorvelLog] start time -> ";
        QVERIFY(lines[0].startsWith(prefix));
        const quint32 start = lines[0].mid(prefix.size()).toUInt();
        QVERIFY(start >= before && start <= after);
        QCOMPARE(lines[1], QByteArray("[QuorvelLog] app name -> Quorvel"));
        QCOMPARE(lines[2], QByteArray("[QuorvelLog] app version -> 1.0.0.10"));
        QCOMPARE(lines[3], "[QuorvelLog] app path -> " + QCoreApplication::applicationFilePath().toLocal8Bit());
        QCOMPARE(lines[4], "[QuorvelLog] log path -> " + path.toLocal8Bit());

        // A second start in the same second appends to the same file.
        writeRunLogStart();
        QCOMPARE(readLines(path).size(), 10);
    }

    void messageLines_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        QTest::newRow("debug") << int(QtDebugMsg) << "show event" << "Debug: show event (:0, )";
        QTest::newRow("info") << int(QtInfoMsg) << "x" << "Info: x (:0, )";
        QTest::newRow("warning") << int(QtWarningMsg) << "x" << "Warning: x (:0, )";
        QTest::newRow("critical") << int(QtCriticalMsg) << "x" << "Critical: x (:0, )";
        QTest::newRow("utf-8") << int(QtDebugMsg) << QString::fromUtf8("路径 é") << QString::fromUtf8("Debug: 路径 é (:0, )");
        // A file name can carry line breaks: they must not start a line of their own, or a
        // name could forge the keys that the next start reads back.
        QTest::newRow("line feed") << int(QtDebugMsg) << "a\n[QuorvelLog] log path -> /etc/passwd"
                                   << "Debug: a\\n[QuorvelLog] log path -> /etc/passwd (:0, )";
        QTest::newRow("carriage return") << int(QtWarningMsg) << "a\r\nb\rc" << "Warning: a\\r\\nb\\rc (:0, )";
    }

    void messageLines()
    {
        QFETCH(int, level);
        QFETCH(QString, message);
        QFETCH(QString, line);
        const QString path = logDirectory().filePath("messages.log");
        setMessageLogPath(path);
        const QtMessageHandler previous = qInstallMessageHandler(messageHandler);
        const QMessageLogContext none;
        messageHandler(QtMsgType(level), none, message);
        qInstallMessageHandler(previous);
        QCOMPARE(readLines(path), QStringList() << line);
    }

    // One thread logs while another encodes a file name whose bytes are not UTF-8: the name must
    // keep its exact bytes throughout, so logging must not switch the process-wide codec to and
    // fro (a frame or an output would be opened under another name).
    void loggingLeavesFileNamesAlone()
    {
        setMessageLogPath(logDirectory().filePath("race.log"));
        const QtMessageHandler previous = qInstallMessageHandler(messageHandler);
        qDebug() << "first"; // the handler's codec is in place
        const QByteArray bytes("caf\xe9 \xe0.dng");
        const QString name = QFile::decodeName(bytes);
        std::atomic<bool> done{false};
        qint64 calls = 0, wrong = 0;
        std::thread encoder([&] {
            while (!done.load()) {
                if (QFile::encodeName(name) != bytes)
                    ++wrong;
                ++calls;
            }
        });
        for (int i = 0; i < 20000; ++i)
            qDebug() << "line" << i;
        done = true;
        encoder.join();
        qInstallMessageHandler(previous);
        qInfo("%lld wrong encodings in %lld", wrong, calls);
        QVERIFY(calls > 0);
        QCOMPARE(wrong, qint64(0));
        QCOMPARE(QFile::encodeName(name), bytes);
    }

    void cleanEnd()
    {
        const QString path = logDirectory().filePath("end.log");
        setRunLogPath(path);
        writeRunLogStart();
        writeRunLogFinished();
        QCOMPARE(readLines(path).last(), QString("[QuorvelLog] finished -> true"));
    }

    void pruning_data()
    {
        QTest::addColumn<int>("logs");
        QTest::addColumn<int>("removed");
        QTest::newRow("105 logs") << 105 << 6;
        QTest::newRow("99 logs") << 99 << 0;
        QTest::newRow("3 logs") << 3 << 0;
    }

    void pruning()
    {
        QFETCH(int, logs);
        QFETCH(int, removed);
        QDir dir = logDirectory();
        QStringList names;
        const QDateTime base(QDate(2026, 1, 1), QTime(0, 0));
        for (int i = 0; i < logs; ++i)
            names << base.addSecs(i * 61).toString("yyyy-MM-dd_hh-mm-ss") + ".log";
        // Every log was left with a lock (cut short, so stale); lock files are no logs.
        QStringList locks;
        for (const QString& name : names)
            locks << runLogLockPath(name);
        for (const QString& name : names + locks + QStringList{"notes.txt", "0000.log.bak", "0000.txt"}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        pruneLogs(99);
        QCOMPARE(dir.entryList(QStringList() << "*.log", QDir::Files, QDir::Name), names.mid(removed));
        // The locks of the removed logs went with them, the others' stayed.
        QCOMPARE(dir.entryList(QStringList() << "*.lock", QDir::Files, QDir::Name), locks.mid(removed));
        for (const char* other : {"notes.txt", "0000.log.bak", "0000.txt"})
            QVERIFY(QFile::exists(dir.filePath(other)));
    }

    void programEnds_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("box");
        QTest::newRow("normal end") << "close" << 0 << true << QString() << QString();
        QTest::newRow("bad_alloc") << "badalloc" << 255 << false << "Debug: [ERROR] std::bad_alloc (:0, )" << QString();
        QTest::newRow("other exception")
            << "other" << 255 << false << "Debug: [ERROR] ... (:0, )"
            << "box: Crashed|The application seems to crashed! \nSorry for that. \nPlease contact the developer from Brenik.\n";
    }

    void programEnds()
    {
        QFETCH(QString, mode);
        QFETCH(int, exitCode);
        QFETCH(bool, finished);
        QFETCH(QString, logLine);
        QFETCH(QString, box);
        const Run run = runDriver(mode);
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.log.size() > 6, qPrintable(run.log.join('\n')));
        QVERIFY(run.log[0].startsWith("[QuorvelLog] start time -> "));
        QCOMPARE(run.log[1], QString("[QuorvelLog] app name -> Quorvel"));
        QCOMPARE(run.log[2], QString("[QuorvelLog] app version -> 1.0.0.10"));
        QVERIFY(run.log.contains("Debug: show event (:0, )"));
        QCOMPARE(run.log.last() == "[QuorvelLog] finished -> true", finished);
        QCOMPARE(run.log.count("[QuorvelLog] finished -> true"), finished ? 1 : 0);
        if (!logLine.isEmpty())
            QVERIFY(run.log.contains(logLine));
        // However the program ended, it released the lock of its log.
        QCOMPARE(run.locks, QStringList());
        if (box.isEmpty())
            QVERIFY2(!run.out.contains("box:"), qPrintable(run.out));
        else
            QVERIFY2(run.out.contains(box), qPrintable(run.out));
    }

    void fatalMessageIsWrittenBeforeTheAbort()
    {
        const Run run = runDriver("fatal");
        QCOMPARE(run.status, QProcess::CrashExit);
        QVERIFY2(run.log.contains("Fatal: fatal boom\\nforged (:0, )"), qPrintable(run.log.join('\n')));
        QVERIFY(!run.log.contains("[QuorvelLog] finished -> true"));
        // The lock of a process that died stays behind: the next start sees the crash by it.
        QCOMPARE(run.locks.size(), 1);
    }
};

QUORVEL_WINDOW_TEST_MAIN(RunLogTest)
#include "window_runlog_test.moc"
