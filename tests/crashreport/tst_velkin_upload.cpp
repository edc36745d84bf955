// The log upload as the user triggers it: Velkin's window and upload wired as main() wires them,
// posting to a capturing server on 127.0.0.1.

#include "capturingserver.h"
#include "dumpsender.h"
#include "mainwidget.h"
#include "resultnotice.h"
#include "velkinapp.h"
#include "velkinsettings.h"
#include "velkintestsupport.h"

#include <QDir>
#include <functional>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

using VelkinTest::quorvelArguments;
using VelkinTest::setArguments;

namespace {

// One notice as shown: whether it reported success, and its main text.
struct Notice {
    bool success;
    QString text;
};

// Records each notice; `whileShown` runs while it is shown, as the user reads it.
class RecordingNotice : public ResultNotice
{
public:
    // Holds a reference to the list, which must outlive the notice; the caller's Run owns it.
    RecordingNotice(QList<Notice>& notices, std::function<void()> whileShown)
        : m_notices(notices), m_whileShown(std::move(whileShown)) {}
    // Parent, title and details are ignored; whileShown runs synchronously inside show, so the
    // program's flow waits until it returns.
    void show(QWidget*, bool success, const QString&, const QString& text, const QString&) override
    {
        m_notices.append({success, text});
        if (m_whileShown)
            m_whileShown();
    }

private:
    QList<Notice>& m_notices;
    std::function<void()> m_whileShown;
};

// exitCode stays -1 until the event loop returns.
struct Run {
    int exitCode;
    QList<Notice> notices;
};

// Types the e-mail address and the comment, presses Confirm and runs the event loop as main()
// does, until the program asks to end. Time limits of 0 keep the program's own.
Run confirmReport(const QStringList& positions, const QString& email, const QString& comment, int stallMs = 0,
                  int totalMs = 0, std::function<void()> whileShown = {})
{
    // The positions are set before the app object is built.
    setArguments(positions);
    Run run{-1, {}};
    VelkinApp velkin{QString()};
    // Both limits have to be nonzero to replace the sender's own; one zero keeps both.
    if (stallMs && totalMs)
        velkin.sender().setTimeLimits(stallMs, totalMs);
    // The recording notice is installed before the window is shown, so no real dialog ever opens.
    velkin.window().setResultNotice(std::make_unique<RecordingNotice>(run.notices, std::move(whileShown)));
    velkin.show();
    // keyClicks sends the address one key at a time, as a user types it.
    QTest::keyClicks(velkin.window().findChild<QLineEdit*>(QStringLiteral("emailLineEdit")), email);
    // The comment is set as a whole: typing would turn its line break into a paragraph key.
    if (!comment.isEmpty())
        velkin.window().findChild<QTextEdit*>(QStringLiteral("commentTextEdit"))->setPlainText(comment);
    // The button named quitButton is the one the user presses to confirm.
    auto* confirm = velkin.window().findChild<QPushButton*>(QStringLiteral("quitButton"));

    // The click is made from inside the event loop, so the upload runs under the loop that returns
    // the exit code.
    run.exitCode = VelkinTest::runEventLoop([confirm] { QTest::mouseClick(confirm, Qt::LeftButton); });
    return run;
}

// Each test's cleanup clears this setting again.
void pointServiceAt(const QString& baseUrl)
{
    VelkinTest::quorvelSettings()->setValue(QStringLiteral("log_service_url"), baseUrl);
}

// A file that cannot be opened reads as empty, which no uploaded part can equal unless it is empty
// too.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A stale run log: start lines, a message line in UTF-8 and a few bytes that are not text.
QString writeStaleLog(const QString& folder, const QString& name)
{
    const QString path = QDir(folder).filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("[QuorvelLog] start time -> 1765950000\n[QuorvelLog] app name -> Quorvel\n"
            "[QuorvelLog] app version -> 1.0.0.10\n[QuorvelLog] app path -> /opt/quorvel/Quorvel\n");
    f.write(("[QuorvelLog] log path -> " + path + "\n").toUtf8());
    f.write("Debug: show event (:0, )\nDebug: Bild \xc3\xbc\x62\x65rsprungen (:0, )\n");
    // The length is given because the literal holds a NUL byte that would otherwise end it; the
    // CRLF and "--" line inside must not be taken as a part boundary.
    f.write(QByteArray("\x00\xff\r\n--not a boundary\r\n", 21));
    return path;
}

} // namespace

class VelkinUploadTest : public QObject
{
    Q_OBJECT
private slots:
    // Clearing the settings after every test lets serviceSettingsHaveTheirDefaults and the other
    // tests start from the defaults.
    void cleanup() { VelkinTest::quorvelSettings()->clear(); }

    void postsTheLog_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QByteArray>("expectedQuery");
        QTest::newRow("e-mail and comment")
            << QStringLiteral("1.0.0.10") << QStringLiteral("me+bugs@example.org")
            << QStringLiteral("a&b=c#d+e 100%\nzweite Zeile ü")
            << QByteArray("title=TELVO&uuid=510619&version=10010&email=me%2Bbugs%40example.org"
                          "&description=a%26b%3Dc%23d%2Be%20100%25%0Azweite%20Zeile%20%C3%BC");
        // An empty e-mail or comment leaves its parameter out, and 1.0.0 becomes 100.
        QTest::newRow("neither") << QStringLiteral("1.0.0") << QString() << QString()
                                 << QByteArray("title=TELVO&uuid=510619&version=100");
        // An empty version still sends "version=" with no value.
        QTest::newRow("only a comment, no version")
            << QString() << QString() << QStringLiteral("x") << QByteArray("title=TELVO&uuid=510619&version=&description=x");
    }
    void postsTheLog()
    {
        QFETCH(QString, version);
        QFETCH(QString, email);
        QFETCH(QString, comment);
        QFETCH(QByteArray, expectedQuery);
        QTemporaryDir dir;
        const QString log = writeStaleLog(dir.path(), QStringLiteral("2026-12-17_05-00-00.log"));
        CapturingServer server;
        pointServiceAt(server.baseUrl());

        // The program logs the service's answer at debug level; ignoreMessage both hides it and
        // makes its absence fail the test.
        QTest::ignoreMessage(QtDebugMsg, "receive {\"code\":0}");
        const Run run = confirmReport(quorvelArguments(log, version), email, comment);

        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.notices.size(), 1);
        QVERIFY(run.notices[0].success);
        QCOMPARE(server.requests().size(), 1);
        const CapturedRequest& request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, "/log/v1/collect?" + expectedQuery);
        // Only the text up to "boundary=" is fixed by this check.
        QCOMPARE(request.header("Content-Type").left(30), QByteArray("multipart/form-data; boundary="));
        QVERIFY(request.multipartWellFormed);
        QCOMPARE(request.parts.size(), 1);
        // Each part is labelled with the content type "txt" and carries the full path of the log
        // as its file name.
        const HeaderList expectedHeaders{
            {"Content-Type", "txt"},
            {"Content-Disposition", "form-data; name=\"file\"; filename=\"" + log.toUtf8() + "\""}};
        QCOMPARE(request.parts[0].headers, expectedHeaders);
        QCOMPARE(request.parts[0].body, readFile(log));
    }

    // A quote or a line break in the path must neither end the file name nor start a header.
    void logPathIsEscapedInThePart()
    {
        QTemporaryDir dir;
        // A double quote and a CR LF in a file name are valid on a Unix file system, so the path
        // itself carries the attempt at a header.
        const QString log = writeStaleLog(dir.path(), QStringLiteral("run \"a\"\r\nX-Injected: 1.log"));
        QVERIFY(QFile::exists(log));
        CapturingServer server;
        pointServiceAt(server.baseUrl());

        QTest::ignoreMessage(QtDebugMsg, "receive {\"code\":0}");
        const Run run = confirmReport(quorvelArguments(log), QString(), QString());

        QCOMPARE(run.exitCode, 0);
        QCOMPARE(server.requests().size(), 1);
        const CapturedRequest& request = server.requests().first();
        QVERIFY(request.multipartWellFormed);
        QCOMPARE(request.parts.size(), 1);
        const HeaderList expectedHeaders{
            {"Content-Type", "txt"},
            {"Content-Disposition",
             "form-data; name=\"file\"; filename=\"" + dir.path().toUtf8() + "/run %22a%22%0D%0AX-Injected: 1.log\""}};
        QCOMPARE(request.parts[0].headers, expectedHeaders);
        QCOMPARE(request.parts[0].body, readFile(log));
    }

    // Only a 2xx answer is a sent report: a redirect loses the log as surely as an error status.
    void failedUploadEndsWithFailure_data()
    {
        QTest::addColumn<int>("status"); // 0: nothing listens
        QTest::addColumn<QByteArray>("debugLine");
        QTest::addColumn<QString>("detail");
        QTest::newRow("moved permanently") << 301 << QByteArray("HTTP 301 Moved Permanently")
                                           << QStringLiteral("HTTP 301 Moved Permanently");
        QTest::newRow("found") << 302 << QByteArray("HTTP 302 Found") << QStringLiteral("HTTP 302 Found");
        QTest::newRow("server error") << 500 << QByteArray("QNetworkReply::InternalServerError")
                                      << QStringLiteral("HTTP 500 Internal Server Error");
        QTest::newRow("connection refused") << 0 << QByteArray("QNetworkReply::ConnectionRefusedError") << QString();
    }
    void failedUploadEndsWithFailure()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, debugLine);
        QFETCH(QString, detail);
        QTemporaryDir dir;
        const QString log = writeStaleLog(dir.path(), QStringLiteral("2026-12-17_05-00-00.log"));
        // With status 0 a server is still made, only to reserve an address that is then closed.
        auto server = std::make_unique<CapturingServer>(status ? status : 500, "down");
        const QString baseUrl = server->baseUrl();
        if (!status)
            server.reset(); // its port is closed now
        pointServiceAt(baseUrl);

        QTest::ignoreMessage(QtDebugMsg, debugLine.constData());
        // For 4xx and 5xx answers the program also logs the detail line; for redirects the debug
        // line is the detail itself.
        if (status >= 400)
            QTest::ignoreMessage(QtDebugMsg, qPrintable(detail));
        const Run run = confirmReport(quorvelArguments(log), QString(), QString());

        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.notices.size(), 1);
        QVERIFY(!run.notices[0].success);
        const QString prefix = QStringLiteral("The report could not be sent: ");
        // The system's wording for a refused connection is not fixed, so only the prefix is
        // compared.
        if (detail.isEmpty())
            QVERIFY2(run.notices[0].text.startsWith(prefix), qPrintable(run.notices[0].text));
        else
            QCOMPARE(run.notices[0].text, prefix + detail);
        // With status 0 the server was destroyed and server holds nothing, so it is not read.
        if (status)
            QCOMPARE(server->requests().size(), 1);
    }

    // A service that never answers, or answers a byte at a time, is given up with the reason in
    // the notice (the limits shortened to 400 ms without data and 1.5 s in all).
    void timeLimitsEndTheUpload_data()
    {
        // Status 0 never answers, so the 400 ms stall limit ends the upload; a byte every 50 ms
        // keeps data moving, so only the 1500 ms total limit can end it.
        QTest::addColumn<int>("dripMs"); // 0: the server never answers
        QTest::addColumn<QString>("detail");
        QTest::newRow("silent") << 0 << QStringLiteral("no data sent or received for 400 ms");
        QTest::newRow("drips its answer") << 50 << QStringLiteral("not finished within 1500 ms");
    }
    void timeLimitsEndTheUpload()
    {
        QFETCH(int, dripMs);
        QFETCH(QString, detail);
        QTemporaryDir dir;
        const QString log = writeStaleLog(dir.path(), QStringLiteral("2026-12-17_05-00-00.log"));
        CapturingServer server(dripMs ? 200 : 0);
        ServerPace pace;
        pace.dripIntervalMs = dripMs;
        server.setPace(pace);
        pointServiceAt(server.baseUrl());

        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("log upload given up: ") + detail));
        QTest::ignoreMessage(QtDebugMsg, "QNetworkReply::OperationCanceledError");
        QElapsedTimer clock;
        clock.start();
        const Run run = confirmReport(quorvelArguments(log), QString(), QString(), 400, 1500);

        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.notices.size(), 1);
        QVERIFY(!run.notices[0].success);
        QCOMPARE(run.notices[0].text, QStringLiteral("The report could not be sent: ") + detail);
        QCOMPARE(server.requests().size(), 1);
        if (dripMs) // it kept dripping well past the stall limit
            QVERIFY2(server.bodyBytesSent() >= 10, qPrintable(QString::number(server.bodyBytesSent())));
        // Ten seconds is a wide margin over 1.5 s, to catch limits that did not act at all.
        QVERIFY2(clock.elapsed() < 10000, "the limits did not end the upload");
    }

    // A server that keeps sending after the upload has ended, by a limit or by the time limits,
    // sees the connection closed while the notice is still shown, not when Velkin ends.
    void floodingServerIsClosedAtOnce_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("headerLine"); // else 1-byte chunks
        QTest::addColumn<int>("dripMs");      // 0: as fast as taken
        QTest::addColumn<QString>("notice");
        // The undripped header line runs into the answer head limit; the dripping one is expected
        // to end by the 400 ms stall limit even though bytes keep coming.
        QTest::newRow("endless header line") << 200 << true << 0
            << QStringLiteral("The report could not be sent: Answer head larger than 65536 bytes");
        QTest::newRow("header line drips") << 200 << true << 50
            << QStringLiteral("The report could not be sent: no data sent or received for 400 ms");
        // Endless chunks at full speed still carry the status, so the upload succeeds and only the
        // first kMaxAnswerBytes of the answer are read.
        QTest::newRow("endless 1-byte chunks") << 200 << false << 0 << QStringLiteral("Thank you. The report has been sent.");
        QTest::newRow("1-byte chunks drip") << 200 << false << 50
            << QStringLiteral("The report could not be sent: not finished within 1500 ms");
    }
    void floodingServerIsClosedAtOnce()
    {
        QFETCH(int, status);
        QFETCH(bool, headerLine);
        QFETCH(int, dripMs);
        QFETCH(QString, notice);
        QTemporaryDir dir;
        const QString log = writeStaleLog(dir.path(), QStringLiteral("2026-12-17_05-00-00.log"));
        CapturingServer server(status);
        ServerPace pace;
        pace.endlessHeaderLine = headerLine;
        pace.endlessByteChunks = !headerLine;
        pace.dripIntervalMs = dripMs;
        server.setPace(pace);
        pointServiceAt(server.baseUrl());

        if (notice.startsWith(QLatin1String("Thank you"))) {
            QTest::ignoreMessage(QtDebugMsg, "answer longer than 16384 bytes: the rest was not read");
            // The chunks carry 'x' bytes, so the logged answer is exactly kMaxAnswerBytes of 'x'.
            QTest::ignoreMessage(QtDebugMsg, ("receive " + QByteArray(DumpSender::kMaxAnswerBytes, 'x')).constData());
        }
        bool closedWhileShown = false;
        // This runs while the notice is shown and polls for up to 2 s, so a connection closed only
        // at the program's end leaves closedWhileShown false.
        const Run run = confirmReport(quorvelArguments(log), QString(), QString(), 400, 1500, [&] {
            QElapsedTimer shown;
            shown.start();
            while (server.openConnections() > 0 && shown.elapsed() < 2000)
                QTest::qWait(10);
            closedWhileShown = server.openConnections() == 0;
        });

        QCOMPARE(run.notices.size(), 1);
        QCOMPARE(run.notices[0].text, notice);
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(closedWhileShown);
    }

    // The upload of a large log is movement: a service that takes it slowly but steadily gets it
    // whole, although taking it lasts longer than the limit without data.
    void slowSteadyUploadIsNotAStall()
    {
        QTemporaryDir dir;
        const QString log = QDir(dir.path()).filePath(QStringLiteral("big.log"));
        QFile f(log);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray line = "Debug: a line of a long run's log, written again and again (:0, )\n";
        // Integer division makes the file whole lines just under 32 MiB.
        for (int i = 0; i < 32 * 1024 * 1024 / line.size(); ++i)
            f.write(line);
        f.close();
        CapturingServer server;
        ServerPace pace;
        // One MiB every 50 ms takes at least about 1.6 s for 32 MiB, longer than the 1000 ms stall
        // limit, yet every tick moves data; the total limit is 60 s.
        pace.readChunk = 1024 * 1024;
        pace.readIntervalMs = 50;
        server.setPace(pace);
        pointServiceAt(server.baseUrl());

        QTest::ignoreMessage(QtDebugMsg, "receive {\"code\":0}");
        const Run run = confirmReport(quorvelArguments(log), QString(), QString(), 1000, 60000);

        QCOMPARE(run.exitCode, 0);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().parts.size(), 1);
        QCOMPARE(server.requests().first().parts[0].body.size(), QFileInfo(log).size());
        // A span over 1000 ms shows the upload really lasted past the stall limit instead of
        // passing the test by being fast.
        QVERIFY2(server.requestSpanMs() > 1000, "the upload went too fast to show anything");
    }

    // Only the status counts: an answer of gigabytes ends the upload by its status, and only a
    // small start of it is read.
    void hugeAnswerIsReadOnlyInPart_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("notice");
        QTest::newRow("200") << 200 << 0 << QStringLiteral("Thank you. The report has been sent.");
        QTest::newRow("500") << 500 << 1 << QStringLiteral("The report could not be sent: HTTP 500 Internal Server Error");
    }
    void hugeAnswerIsReadOnlyInPart()
    {
        QFETCH(int, status);
        QFETCH(int, exitCode);
        QFETCH(QString, notice);
        QTemporaryDir dir;
        const QString log = writeStaleLog(dir.path(), QStringLiteral("2026-12-17_05-00-00.log"));
        CapturingServer server(status);
        ServerPace pace;
        // The announced body is 3 GiB (3 shifted left by 30).
        pace.floodBytes = qint64(3) << 30;
        server.setPace(pace);
        pointServiceAt(server.baseUrl());

        if (status == 200) {
            QTest::ignoreMessage(QtDebugMsg, "answer longer than 16384 bytes: the rest was not read");
            // The flood sends '0' bytes, so the logged answer is kMaxAnswerBytes of '0'.
            QTest::ignoreMessage(QtDebugMsg, ("receive " + QByteArray(DumpSender::kMaxAnswerBytes, '0')).constData());
        } else {
            QTest::ignoreMessage(QtDebugMsg, "HTTP 500 Internal Server Error");
        }
        const Run run = confirmReport(quorvelArguments(log), QString(), QString());

        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.notices.size(), 1);
        QCOMPARE(run.notices[0].text, notice);
        // What the sockets' buffers hold on both sides, not the gigabytes announced.
        QVERIFY2(server.bodyBytesSent() < 64 * 1024 * 1024, qPrintable(QString::number(server.bodyBytesSent())));
    }

    void unreadableLogIsNotPosted_data()
    {
        QTest::addColumn<QStringList>("positions");
        QTest::addColumn<QString>("path");
        // The folder is not created, so the path cannot exist; the next row passes a folder where
        // a file is expected.
        const QString missing = QDir::temp().filePath(QStringLiteral("velkin-no-such-dir/none.log"));
        QTest::newRow("no arguments") << QStringList() << QString();
        QTest::newRow("missing file") << quorvelArguments(missing) << missing;
        QTest::newRow("a folder") << quorvelArguments(QDir::tempPath()) << QDir::tempPath();
    }
    void unreadableLogIsNotPosted()
    {
        QFETCH(QStringList, positions);
        QFETCH(QString, path);
        CapturingServer server;
        pointServiceAt(server.baseUrl());

        const Run run = confirmReport(positions, QStringLiteral("me@example.org"), QString());

        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.notices.size(), 1);
        QVERIFY(!run.notices[0].success);
        // With no arguments the path shown is empty, giving two adjacent quotes in the message.
        QCOMPARE(run.notices[0].text,
                 QStringLiteral("The log file \"%1\" could not be read, so no report was sent.").arg(path));
        // The short wait gives a stray request time to reach the server before the count is
        // checked.
        QTest::qWait(100);
        QCOMPARE(server.requests().size(), 0);
    }

    // Closing the window ends the program at once, with no notice of an upload left running.
    void closingTheWindowAbandonsTheUpload()
    {
        QTemporaryDir dir;
        const QString log = writeStaleLog(dir.path(), QStringLiteral("2026-12-17_05-00-00.log"));
        // Status 0 keeps the upload waiting, so it is still running when the window is closed.
        CapturingServer server(0);
        pointServiceAt(server.baseUrl());
        setArguments(quorvelArguments(log));
        QList<Notice> notices;
        VelkinApp velkin{QString()};
        velkin.window().setResultNotice(std::make_unique<RecordingNotice>(notices, nullptr));
        velkin.show();
        // The window closes as soon as the request has fully arrived, while the program waits for
        // an answer.
        connect(&server, &CapturingServer::requestCaptured, &velkin.window(), &QWidget::close);
        auto* confirm = velkin.window().findChild<QPushButton*>(QStringLiteral("quitButton"));

        // The exit code is 0 and no notice is recorded, although the upload never finished.
        QCOMPARE(VelkinTest::runEventLoop([confirm] { QTest::mouseClick(confirm, Qt::LeftButton); }), 0);
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(notices.isEmpty());
    }

    void serviceSettingsHaveTheirDefaults()
    {
        // Unset, the fixed values of the service apply and no real host is named.
        QCOMPARE(VelkinSettings::reportTitle(), QStringLiteral("TELVO"));
        QCOMPARE(VelkinSettings::reportUuid(), QStringLiteral("510619"));
        // A host under .example is a reserved name that cannot resolve to a real service.
        QVERIFY(QUrl(VelkinSettings::logServiceBaseUrl()).host().endsWith(QStringLiteral(".example")));

        auto settings = VelkinTest::quorvelSettings();
        settings->setValue(QStringLiteral("log_service_title"), QStringLiteral("T2"));
        settings->setValue(QStringLiteral("log_service_uuid"), QStringLiteral("42"));
        // The settings object is released before the values are read back through VelkinSettings.
        settings.reset();
        // Empty e-mail and comment leave their parameters out, so only title, uuid and version
        // remain.
        QCOMPARE(DumpSender::buildQuery(VelkinSettings::reportTitle(), VelkinSettings::reportUuid(),
                                        QStringLiteral("1"), QString(), QString()),
                 QByteArray("title=T2&uuid=42&version=1"));
    }
};

VELKIN_TEST_MAIN(VelkinUploadTest)
#include "tst_velkin_upload.moc"
