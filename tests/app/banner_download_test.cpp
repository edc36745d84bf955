// One picture download on its own thread against a local server: success, redirects, loops,
// errors, refused schemes and MD5 checks.

#include "downloadhelper.h"
#include "banner_testserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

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

struct Outcome
{
    QStringList order; // names of the signals in emission order
    QString source;
    QString path;
    bool ok = false;
};

// Runs one download wired as the window wires it and waits until its thread has ended.
Outcome runDownload(const QUrl &source, const QString &path, const QString &md5)
{
    Outcome out;
    auto *helper = new DownloadHelper;
    helper->setSourceUrl(source);
    helper->setPicturePath(path);
    helper->setExpectedMd5(md5);
    auto *thread = new QThread;
    helper->moveToThread(thread);
    QObject::connect(thread, SIGNAL(started()), helper, SLOT(doWork()));
    QObject::connect(helper, SIGNAL(downfinished()), thread, SLOT(quit()));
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
    if (!thread->wait(1000))
        qFatal("download did not end");
    delete helper;
    delete thread;
    return out;
}

} // namespace

class BannerDownloadTest : public QObject
{
    Q_OBJECT

    BannerTestServer server;
    const QByteArray picture = QByteArray("\x89PNG picture bytes ", 19).repeated(500);
    const QByteArray second = QByteArray("second picture").repeated(300);

private slots:
    void initTestCase()
    {
        server.setBody(QStringLiteral("/pic.png"), picture);
        server.set(QStringLiteral("/old/a.png"), {302, "redirect body", "../new/b.png", 0});
        server.setBody(QStringLiteral("/new/b.png"), second);
        server.set(QStringLiteral("/loop.png"), {302, {}, "/loop.png", 0});
        server.set(QStringLiteral("/tofile.png"), {302, {}, "file:///etc/hostname", 0});
        server.set(QStringLiteral("/missing.png"), {404, "nope", {}, 0});
    }

    void init() { server.clearLog(); }

    void download_data()
    {
        QTest::addColumn<QString>("source");   // target on the server, or a whole URL
        QTest::addColumn<QString>("md5");      // expected MD5; "good" stands for the served file's
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("requests");

        const QString pic = md5Of(picture);
        QTest::newRow("plain") << "/pic.png" << pic << true << picture << QStringList{"/pic.png"};
        QTest::newRow("no md5 given") << "/pic.png" << QString() << true << picture << QStringList{"/pic.png"};
        QTest::newRow("md5 mismatch") << "/pic.png" << md5Of("other") << false << QByteArray()
                                      << QStringList{"/pic.png"};
        QTest::newRow("upper-case md5 never matches") << "/pic.png" << pic.toUpper() << false << QByteArray()
                                                      << QStringList{"/pic.png"};
        QTest::newRow("relative redirect") << "/old/a.png" << md5Of(second) << true << second
                                           << QStringList{"/old/a.png", "/new/b.png"};
        QTest::newRow("404") << "/missing.png" << pic << false << QByteArray() << QStringList{"/missing.png"};
        QStringList loop;
        for (int i = 0; i <= DownloadHelper::kMaxRedirects; ++i)
            loop << QStringLiteral("/loop.png");
        QTest::newRow("redirect loop stops") << "/loop.png" << pic << false << QByteArray() << loop;
        QTest::newRow("redirect to file: refused") << "/tofile.png" << QString() << false << QByteArray()
                                                   << QStringList{"/tofile.png"};
        QTest::newRow("file: source refused") << "file:///etc/hostname" << QString() << false << QByteArray()
                                              << QStringList{};
        QTest::newRow("qrc: source refused") << "qrc:/Quorvel/Resources/dot_nor.png" << QString() << false
                                             << QByteArray() << QStringList{};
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

        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("target.png"));
        // A stale file at the target never survives a download, good or bad.
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("stale");
        stale.close();

        const QUrl url = source.startsWith('/') ? QUrl(server.url(source)) : QUrl(source);
        const Outcome out = runDownload(url, path, md5);

        QCOMPARE(out.order, (QStringList{"downloadvalue", "downfinished"}));
        QCOMPARE(out.source, url.toString()); // the creator's address, also after redirects
        QCOMPARE(out.path, path);
        QCOMPARE(out.ok, ok);
        QCOMPARE(QFile::exists(path), ok);
        if (ok)
            QCOMPARE(readFile(path), content);
        QCOMPARE(server.targets(), requests);
        // Nothing but the target (or nothing at all) is left in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), ok ? QStringList{"target.png"} : QStringList{});
    }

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

QTEST_MAIN(BannerDownloadTest)
#include "banner_download_test.moc"
