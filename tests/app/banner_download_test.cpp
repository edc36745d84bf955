// One picture download on its own thread against a local server: success, redirects, loops,
// errors, refused schemes, MD5 checks, and the size and stall limits.

#include "downloadhelper.h"
#include "banner_testserver.h"
#include "curlhttp.h"

#include <QCryptographicHash>
#include <QDir>
#include <QMutex>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <zlib.h>

namespace {

QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The body as a server sends it with Content-Encoding "gzip" (or "deflate": a zlib stream).
QByteArray compressed(const QByteArray &body, bool gzip)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(body.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.constData()));
    z.avail_in = uInt(body.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

// Collects the warnings of every thread while a test runs, and counts the lines that each
// readyRead of a download writes, then hands on to the test log (all but those lines).
QMutex g_logLock;
QStringList g_warnings;
int g_writeLines = 0;
QtMessageHandler g_previousHandler = nullptr;

void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg) {
        QMutexLocker lock(&g_logLock);
        g_warnings << text;
    }
    if (type == QtDebugMsg && text.startsWith(QLatin1String("write file "))) {
        // Every message that is neither a warning nor a counted "write file " line, and every
        // warning after it is recorded, goes on to the handler that was active before, so the test
        // log still shows it.
        QMutexLocker lock(&g_logLock);
        ++g_writeLines;
        return;
    }
    g_previousHandler(type, context, text);
}

// Reads and resets the counter in one locked step, so each test sees only the lines written since
// its own previous call.
int takeWriteLines()
{
    QMutexLocker lock(&g_logLock);
    return std::exchange(g_writeLines, 0);
}

// Hands back the collected warnings and empties the list under the lock; init() calls it to drop
// what earlier rows left behind.
QStringList takeWarnings()
{
    QMutexLocker lock(&g_logLock);
    return std::exchange(g_warnings, {});
}

// Filled by the direct-connected lambdas on the download thread and read only after that thread
// has ended.
struct Outcome
{
    QStringList order; // names of the signals in emission order
    QString source;
    QString path;
    // Taken from succeeded() at the moment downloadvalue is emitted, not after downfinished.
    bool ok = false;
};

// Runs one download wired as the window wires it and waits until its thread has ended.
Outcome runDownload(const QUrl &source, const QString &path, const QString &md5, int stallMs = 0,
                    int totalMs = 0)
{
    Outcome out;
    auto *helper = new DownloadHelper;
    helper->setSourceUrl(source);
    helper->setPicturePath(path);
    helper->setExpectedMd5(md5);
    // A zero or negative value leaves the helper's own limit in place.
    if (stallMs > 0)
        helper->setStallTimeout(stallMs);
    if (totalMs > 0)
        helper->setTotalTimeout(totalMs);
    auto *thread = new QThread;
    // The helper has to live on the thread before it starts, so that doWork, connected to started,
    // runs there and not on the test thread.
    helper->moveToThread(thread);
    QObject::connect(thread, &QThread::started, helper, &DownloadHelper::doWork);
    // Quitting the thread's event loop on downfinished is what makes isFinished() true; without it
    // the wait loop below would run for the full 15 seconds.
    QObject::connect(helper, &DownloadHelper::downfinished, thread, &QThread::quit);
    // DirectConnection runs the lambda on the download thread at the moment of emission, so order
    // records the real emission order. Capturing out by reference is valid because this function
    // does not return before the thread has ended.
    QObject::connect(helper, &DownloadHelper::downloadvalue, helper,
                     [&out, helper](const QString &s, const QString &p) {
                         out.order << QStringLiteral("downloadvalue");
                         out.source = s;
                         out.path = p;
                         out.ok = helper->succeeded();
                     }, Qt::DirectConnection);
    QObject::connect(helper, &DownloadHelper::downfinished, helper,
                     [&out] { out.order << QStringLiteral("downfinished"); }, Qt::DirectConnection);
    thread->start();
    QElapsedTimer clock;
    clock.start();
    // The server answers on this thread, so its event loop has to run while we wait.
    while (!thread->isFinished() && clock.elapsed() < 15000)
        QTest::qWait(10);
    // If the thread is still running after the 15 s loop and one more second, qFatal ends the
    // whole run instead of deleting a helper that is still in use.
    if (!thread->wait(1000))
        qFatal("download did not end");
    // Both objects are deleted only after the thread has finished, so no slot can still be running
    // on the helper.
    delete helper;
    delete thread;
    return out;
}

} // namespace

class BannerDownloadTest : public QObject
{
    Q_OBJECT

    BannerTestServer server;
    // 19 bytes repeated 500 times gives 9500 bytes, which the chunked answers below split in half.
    const QByteArray picture = QByteArray("\x89PNG picture bytes ", 19).repeated(500);
    // 14 bytes repeated 300 times gives 4200 bytes, served only as the target of the relative
    // redirect.
    const QByteArray second = QByteArray("second picture").repeated(300);
    // The limit divided by 16, times 16 bytes, equals the limit only when it is a multiple of 16;
    // the exact-size row checks the file size against kMaxPictureBytes itself.
    const QByteArray atCap = QByteArray("0123456789abcdef").repeated(int(DownloadHelper::kMaxPictureBytes / 16));

private slots:
    // Installs the message handler once and registers every path the rows use before any row runs.
    // Each path keeps one fixed answer for the whole test case.
    void initTestCase()
    {
        g_previousHandler = qInstallMessageHandler(collectWarnings);
        const qint64 cap = DownloadHelper::kMaxPictureBytes;
        server.setBody(QStringLiteral("/exact.png"), atCap);
        // One byte over the limit.
        server.setBody(QStringLiteral("/big.png"), QByteArray(int(cap) + 1, 'b'));
        // Sends more than the limit and then nothing: only the limit can end it early.
        server.set(QStringLiteral("/endless.png"),
                   {200, QByteArray(int(cap) * 2 + 4096, 'e'), {}, 0, true, true});
        server.set(QStringLiteral("/stall.png"), {200, picture, {}, 0, true});
        server.set(QStringLiteral("/silent.png"), {200, picture, {}, 3600 * 1000});
        server.set(QStringLiteral("/drip.png"), {200, picture, {}, 0, false, false, false, 50});
        server.set(QStringLiteral("/endlesshead.png"), {200, {}, {}, 0, false, false, false, 5, 16 * 1024});
        server.set(QStringLiteral("/headdrip.png"), {200, {}, {}, 0, false, false, false, 50, 1});
        server.setBody(QStringLiteral("/pic.png"), picture);
        // The relative Location "../new/b.png" resolves against /old/a.png to /new/b.png, which is
        // why the relative-redirect row expects exactly those two requests.
        server.set(QStringLiteral("/old/a.png"), {302, "redirect body", "../new/b.png", 0});
        server.setBody(QStringLiteral("/new/b.png"), second);
        // Redirects to itself, so only the redirect limit can stop it.
        server.set(QStringLiteral("/loop.png"), {302, {}, "/loop.png", 0});
        // A redirect to a file: URL; the download must refuse it and make no second request.
        server.set(QStringLiteral("/tofile.png"), {302, {}, "file:///etc/hostname", 0});
        server.set(QStringLiteral("/missing.png"), {404, "nope", {}, 0});
        // Answer forms of real servers, and broken ones.
        auto raw = [this](const QString &path, const QByteArray &answer) {
            BannerTestServer::Answer a;
            a.raw = answer;
            server.set(path, a);
        };
        // With 9500 bytes, both halves are 4750 bytes, or 0x128E. The first size line is then
        // "128e;ext=1" (lower case, with a chunk extension) and the second is "128E".
        const QByteArray half = picture.left(picture.size() / 2), rest = picture.mid(picture.size() / 2);
        const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   + QByteArray::number(half.size(), 16) + ";ext=1\r\n" + half + "\r\n"
                                   + QByteArray::number(rest.size(), 16).toUpper() + "\r\n" + rest + "\r\n";
        // Ends with the zero-size chunk and a trailer field, which must be skipped.
        raw(QStringLiteral("/chunked.png"), chunked + "0\r\nX-Trailer: t\r\n\r\n");
        // The same two chunks with no closing zero-size chunk.
        raw(QStringLiteral("/chunkcut.png"), chunked);
        // "zz" is not a hexadecimal chunk size.
        raw(QStringLiteral("/chunkbad.png"), "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n");
        // A 100 Continue answer comes first. The final answer is HTTP/1.0 with bare "\n" line
        // ends.
        raw(QStringLiteral("/interim.png"), "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\nContent-Length: "
                                                + QByteArray::number(picture.size()) + "\n\n" + picture);
        // A status line that does not begin with "HTTP/".
        raw(QStringLiteral("/badstatus.png"), "ICY 200 OK\r\n\r\n" + picture);
        // A four-digit status must not be read as 200.
        raw(QStringLiteral("/status2000.png"), "HTTP/1.1 2000 OK\r\nContent-Length: "
                                                   + QByteArray::number(picture.size()) + "\r\n\r\n" + picture);
        // The fields "X-0: v" through "X-1999: v" come to 20890 bytes before Location. The row
        // expects the redirect to /pic.png to be followed all the same.
        QByteArray manyFields = "HTTP/1.1 302 Found\r\n";
        for (int i = 0; i < 2000; ++i)
            manyFields += "X-" + QByteArray::number(i) + ": v\r\n";
        raw(QStringLiteral("/manyfields.png"), manyFields + "Location: /pic.png\r\nContent-Length: 0\r\n\r\n");
        // The picture compressed with the gzip wrapper and sent with that Content-Encoding; the
        // saved file must equal the decoded picture.
        BannerTestServer::Answer gzip{200, compressed(picture, true), {}};
        gzip.encoding = "gzip";
        server.set(QStringLiteral("/gzip.png"), gzip);
        // The same picture as a zlib stream under Content-Encoding "deflate".
        BannerTestServer::Answer deflate{200, compressed(picture, false), {}};
        deflate.encoding = "deflate";
        server.set(QStringLiteral("/deflate.png"), deflate);
        // 64 MiB of zeros in about 64 KiB: only what it decodes to can meet the limit.
        BannerTestServer::Answer bomb{200, compressed(QByteArray(64 * 1024 * 1024, 0), true), {}};
        bomb.encoding = "gzip";
        server.set(QStringLiteral("/bomb.png"), bomb);
        BannerTestServer::Answer byteChunks{200, picture, {}};
        byteChunks.byteChunks = 500;
        server.set(QStringLiteral("/bytechunks.png"), byteChunks);
        byteChunks.endlessChunks = true;
        server.set(QStringLiteral("/endlesschunks.png"), byteChunks);
    }

    // Runs before each row. Clearing the server log makes targets() list only this row's requests.
    void init()
    {
        server.clearLog();
        takeWarnings();
    }

    void download_data()
    {
        QTest::addColumn<QString>("source");   // target on the server, or a whole URL
        QTest::addColumn<QString>("md5");      // expected MD5; "good" stands for the served file's
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("requests");

        const QString pic = md5Of(picture);
        // Each row gives: the source, the expected MD5, whether the download succeeds, the file
        // content expected on success, and the request targets the server must have seen, in
        // order.
        QTest::newRow("plain") << "/pic.png" << pic << true << picture << QStringList{"/pic.png"};
        QTest::newRow("no md5 given") << "/pic.png" << QString() << true << picture << QStringList{"/pic.png"};
        QTest::newRow("md5 mismatch") << "/pic.png" << md5Of("other") << false << QByteArray()
                                      << QStringList{"/pic.png"};
        // md5Of gives lower-case hex, so this row shows that the comparison ignores case.
        QTest::newRow("upper-case md5 matches") << "/pic.png" << pic.toUpper() << true << picture
                                                << QStringList{"/pic.png"};
        QTest::newRow("relative redirect") << "/old/a.png" << md5Of(second) << true << second
                                           << QStringList{"/old/a.png", "/new/b.png"};
        QTest::newRow("404") << "/missing.png" << pic << false << QByteArray() << QStringList{"/missing.png"};
        QStringList loop;
        // The first request plus kMaxRedirects followed redirects: with a limit of N, the server
        // sees N+1 requests for /loop.png.
        for (int i = 0; i <= DownloadHelper::kMaxRedirects; ++i)
            loop << QStringLiteral("/loop.png");
        QTest::newRow("redirect loop stops") << "/loop.png" << pic << false << QByteArray() << loop;
        QTest::newRow("redirect to file: refused") << "/tofile.png" << QString() << false << QByteArray()
                                                   << QStringList{"/tofile.png"};
        // A file: or qrc: source is refused before any connection, so the server sees no request.
        QTest::newRow("file: source refused") << "file:///etc/hostname" << QString() << false << QByteArray()
                                              << QStringList{};
        QTest::newRow("qrc: source refused") << "qrc:/Quorvel/Resources/dot_nor.png" << QString() << false
                                             << QByteArray() << QStringList{};
        QTest::newRow("chunked") << "/chunked.png" << pic << true << picture << QStringList{"/chunked.png"};
        QTest::newRow("chunked, cut before the last chunk")
            << "/chunkcut.png" << QString() << false << QByteArray() << QStringList{"/chunkcut.png"};
        QTest::newRow("chunk size not hexadecimal")
            << "/chunkbad.png" << QString() << false << QByteArray() << QStringList{"/chunkbad.png"};
        QTest::newRow("interim answer first, bare line ends")
            << "/interim.png" << pic << true << picture << QStringList{"/interim.png"};
        QTest::newRow("not an HTTP status line")
            << "/badstatus.png" << QString() << false << QByteArray() << QStringList{"/badstatus.png"};
        QTest::newRow("status 2000 is not 200")
            << "/status2000.png" << QString() << false << QByteArray() << QStringList{"/status2000.png"};
        QTest::newRow("redirect after 2000 header names") << "/manyfields.png" << pic << true << picture
                                                          << QStringList{"/manyfields.png", "/pic.png"};
        QTest::newRow("gzip") << "/gzip.png" << pic << true << picture << QStringList{"/gzip.png"};
        QTest::newRow("deflate") << "/deflate.png" << pic << true << picture << QStringList{"/deflate.png"};
        QTest::newRow("1-byte chunks") << "/bytechunks.png" << pic << true << picture << QStringList{"/bytechunks.png"};
        // closedPort() names a port with nothing listening; the connection fails, and the test
        // server logs nothing.
        QTest::newRow("connection refused")
            << QStringLiteral("http://127.0.0.1:%1/pic.png").arg(BannerTestServer::closedPort()) << QString()
            << false << QByteArray() << QStringList{};
    }

    void download()
    {
        QFETCH(QString, source);
        QFETCH(QString, md5);
        QFETCH(bool, ok);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, requests);

        // The temporary folder and everything in it are removed when the test returns.
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("target.png"));
        // A stale file at the target never survives a download, good or bad.
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("stale");
        stale.close();

        // A source starting with '/' is a path on the local server; any other source is used as a
        // whole URL.
        const QUrl url = source.startsWith('/') ? QUrl(server.url(source)) : QUrl(source);
        const Outcome out = runDownload(url, path, md5);

        // Exactly one of each signal, with downloadvalue before downfinished, whether the download
        // succeeds or fails.
        QCOMPARE(out.order, (QStringList{"downloadvalue", "downfinished"}));
        QCOMPARE(out.source, url.toString()); // the creator's address, also after redirects
        QCOMPARE(out.path, path);
        QCOMPARE(out.ok, ok);
        QCOMPARE(QFile::exists(path), ok);
        if (ok)
            QCOMPARE(readFile(path), content);
        // Shows which requests were really made: redirects followed, or no request at all for
        // refused sources.
        QCOMPARE(server.targets(), requests);
        // Nothing but the target (or nothing at all) is left in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), ok ? QStringList{"target.png"} : QStringList{});
    }

    // A picture past the size limit, one whose server falls silent, or one that trickles in
    // for longer than the time limit, ends as a failure with both signals and leaves no file,
    // whole or partial, behind; and its connection is closed at once, so that nothing more is
    // read from it and the server sees the client go.
    void limits_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("md5");
        QTest::addColumn<int>("stallMs"); // 0: the product's timeouts
        QTest::addColumn<int>("totalMs");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("warning"); // part of the one warning expected, or empty

        // A picture of exactly kMaxPictureBytes must still succeed and produce no warning.
        QTest::newRow("exactly at the size limit") << "/exact.png" << md5Of(atCap) << 0 << 0 << true << QString();
        QTest::newRow("announced past the size limit") << "/big.png" << QString() << 0 << 0 << false << "larger than";
        // The one-hour stall limit keeps the stall check out of the way, so the size check has to
        // end this download.
        QTest::newRow("streamed past the size limit, no length")
            << "/endless.png" << QString() << 3600 * 1000 << 0 << false << "larger than";
        QTest::newRow("stalls after half the body") << "/stall.png" << md5Of(picture) << 200 << 0 << false << "stalled";
        QTest::newRow("never answers") << "/silent.png" << md5Of(picture) << 200 << 0 << false << "stalled";
        // The 800 ms total limit, whose value also appears in the expected warning, ends this
        // download rather than the 400 ms stall limit.
        QTest::newRow("drips a byte at a time") << "/drip.png" << md5Of(picture) << 400 << 800 << false
                                                << "not finished within 800 ms";
        // Row paths and answers come from initTestCase. An empty md5 skips the checksum, so
        // failure here can only come from the limits.
        QTest::newRow("header line never ends") << "/endlesshead.png" << QString() << 0 << 0 << false
                                                << "larger than 65536 bytes";
        QTest::newRow("header line drips") << "/headdrip.png" << QString() << 400 << 800 << false
                                           << "not finished within 800 ms";
        QTest::newRow("gzip decoding past the size limit") << "/bomb.png" << QString() << 0 << 0 << false
                                                           << "larger than";
        QTest::newRow("endless 1-byte chunks") << "/endlesschunks.png" << QString() << 400 << 800 << false
                                               << "not finished within 800 ms";
    }

    void limits()
    {
        QFETCH(QString, source);
        QFETCH(QString, md5);
        QFETCH(int, stallMs);
        QFETCH(int, totalMs);
        QFETCH(bool, ok);
        QFETCH(QString, warning);

        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("target.png"));
        const Outcome out = runDownload(QUrl(server.url(source)), path, md5, stallMs, totalMs);

        QCOMPARE(out.order, (QStringList{"downloadvalue", "downfinished"}));
        QCOMPARE(out.ok, ok);
        // QDir::Hidden is included so that a hidden partial file left behind would also fail the
        // comparison.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 ok ? QStringList{"target.png"} : QStringList{});
        if (ok)
            QCOMPARE(QFileInfo(path).size(), DownloadHelper::kMaxPictureBytes);
        // Keeps the event loop running for up to a second, since the server on this thread notices
        // the closed connection only while its loop runs.
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(source), 0, 1000);
        const QStringList warnings = takeWarnings();
        // With no expected text there must be no warning at all; otherwise exactly one warning
        // must contain the text.
        if (warning.isEmpty()) {
            QCOMPARE(warnings, QStringList{});
        } else {
            QCOMPARE(warnings.size(), 1);
            QVERIFY2(warnings.first().contains(warning), qPrintable(warnings.first()));
        }
    }

    // Each readyRead writes a line to the run log: however the answer is cut into pieces and
    // however long it lasts, a download adds a line per hand-over interval at most, and one at
    // its end, not one per piece.
    void runLogGrowthIsBounded_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("totalMs"); // 0: the product's time limit
        QTest::addColumn<bool>("ok");
        QTest::newRow("a picture in 1-byte chunks") << "/bytechunks.png" << 0 << true;
        QTest::newRow("endless 1-byte chunks") << "/endlesschunks.png" << 1500 << false;
    }
    void runLogGrowthIsBounded()
    {
        QFETCH(QString, source);
        QFETCH(int, totalMs);
        QFETCH(bool, ok);
        QTemporaryDir dir;
        // Resets the counter so that only lines from this download are counted.
        takeWriteLines();
        QElapsedTimer clock;
        clock.start();
        const Outcome out = runDownload(QUrl(server.url(source)), QDir(dir.path()).filePath("t.png"),
                                        md5Of(picture), 0, totalMs);
        const qint64 elapsed = clock.elapsed();
        const int lines = takeWriteLines();
        // Drops this download's warnings so that they do not mix with later checks.
        takeWarnings();
        QCOMPARE(out.ok, ok);
        QVERIFY2(lines >= 1, "no byte was handed over");
        // Coarser hand-overs only make fewer lines: the bound holds on a slow machine too.
        const qint64 most = elapsed / CurlHttpReply::kReadyReadIntervalMs + 2;
        QVERIFY2(lines <= most, qPrintable(QStringLiteral("%1 lines in %2 ms").arg(lines).arg(elapsed)));
    }

    // The target folder does not exist. The download must still emit both signals and fail, and
    // the server receives no request.
    void unwritableTargetStillEnds()
    {
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("no/such/folder/target.png"));
        const Outcome out = runDownload(QUrl(server.url("/pic.png")), path, QString());
        QCOMPARE(out.order, (QStringList{"downloadvalue", "downfinished"}));
        QVERIFY(!out.ok);
        QVERIFY(server.targets().isEmpty());
    }
};

// QTEST_MAIN creates the application and runs the private slots. The moc include is needed because
// Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(BannerDownloadTest)
#include "banner_download_test.moc"
