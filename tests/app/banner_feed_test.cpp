// The banner feed against a local server: the request, the parse rules, the picture cache,
// the fallbacks, refused entries, the limits on answers and downloads, and the language switch.

#include "bannerfeed.h"
#include "banner_testserver.h"
#include "carouselimagewindow.h"
#include "downloadhelper.h"

#include <QBoxLayout>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {

QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QByteArray pictureBytes(const QString &name)
{
    return ("picture " + name.toUtf8()).repeated(200);
}

QJsonObject entry(const QString &md5, const QString &uri, const QString &link = QString())
{
    return QJsonObject{{"index", 0}, {"md5", md5}, {"name", "n"}, {"resource_uri", uri}, {"redirect_url", link}};
}

QByteArray feedText(const QJsonArray &data, int count = -1)
{
    const QJsonObject result{{"count", count < 0 ? data.size() : count}, {"data", data}};
    return QJsonDocument(QJsonObject{{"code", 0}, {"result", result}}).toJson(QJsonDocument::Compact);
}

QString feedTarget(const QString &code)
{
    return "/advertisement/v1/project/1/list/?language=" + code + "&limit%20=%2099";
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// Catches what would go to the browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

class BannerFeedTest : public QObject
{
    Q_OBJECT

    BannerTestServer server;
    UrlCatcher browser;
    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<QWidget> window;
    QHBoxLayout *layout = nullptr;
    std::unique_ptr<BannerFeed> feed;

    // A served picture: its MD5 and its address on the server.
    struct Picture
    {
        QString md5;
        QString uri;
        QByteArray bytes;
    };
    Picture serve(const QString &name, int delayMs = 0)
    {
        Picture p{md5Of(pictureBytes(name)), server.url("/pics/" + name + ".png"), pictureBytes(name)};
        server.set("/pics/" + name + ".png", {200, p.bytes, {}, delayMs});
        return p;
    }
    QString cacheFile(const QString &lang, const Picture &p) const
    {
        return QDir(data->filePath("data")).filePath(lang + "/" + p.md5 + ".png");
    }
    // Every file under the data location, hidden ones included, sorted.
    QStringList filesInCache() const
    {
        QDirIterator it(data->filePath("data"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << it.next();
        files.sort();
        return files;
    }
    int runningDownloadThreads() const
    {
        int running = 0;
        for (QThread *thread : feed->findChildren<QThread *>(QStringLiteral("banner download")))
            running += thread->isRunning() ? 1 : 0;
        return running;
    }
    int maxRunning = 0; // the most download threads seen running at once during answer()

    // Sends the request for the feed's language and waits until the answer and every
    // download it started have been handled.
    bool answer(int answers = 1)
    {
        QSignalSpy finished(feed->feedManager(), &QNetworkAccessManager::finished);
        feed->requestBannerFeed();
        QElapsedTimer clock;
        clock.start();
        while ((finished.count() < answers || feed->downloadsInFlight() > 0) && clock.elapsed() < 10000) {
            maxRunning = qMax(maxRunning, qMax(runningDownloadThreads(), feed->downloadsRunning()));
            QTest::qWait(5);
        }
        QTest::qWait(20); // queued deliveries of the last download
        return finished.count() >= answers && feed->downloadsInFlight() == 0;
    }

    QStringList shown() const
    {
        return feed->carousel() ? feed->carousel()->imagePaths() : QStringList{};
    }
    bool placed() const { return layout->count() == 1 && layout->itemAt(0)->widget() == feed->carousel(); }

    void click(int position)
    {
        browser.opened.clear();
        feed->SelectChanged(position);
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("BrenikBannerTest"));
        QCoreApplication::setApplicationName(QStringLiteral("QuorvelBannerTest"));
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<QNetworkReply *>();
        QDesktopServices::setUrlHandler("http", &browser, "open");
        QDesktopServices::setUrlHandler("https", &browser, "open");
        QDesktopServices::setUrlHandler("file", &browser, "open");
    }

    void init()
    {
        data.reset(new QTemporaryDir);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, data->filePath("settings"));
        QSettings().clear();
        QSettings().setValue(kBannerFeedUrlKey, server.base());
        server.clearLog();
        server.clearAnswers();
        window.reset(new QWidget);
        layout = new QHBoxLayout(window.get());
        feed.reset(new BannerFeed(window.get(), layout));
        feed->setDataLocation(data->filePath("data"));
        feed->setMakerLinks(QUrl("https://maker.example/?referer=quorvel"), QUrl("https://social.example/maker"));
        browser.opened.clear();
        maxRunning = 0;
    }

    void cleanup()
    {
        feed.reset();
        window.reset();
    }

    void requestTarget_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("target");
        QTest::newRow("chinese") << 0 << feedTarget("ZH-CN");
        QTest::newRow("english") << 1 << feedTarget("EN-US");
        QTest::newRow("japanese") << 2 << feedTarget("JA-JP");
        QTest::newRow("other") << 7 << feedTarget("");
    }

    void requestTarget()
    {
        QFETCH(int, language);
        QFETCH(QString, target);
        feed->setLanguage(language);
        QVERIFY(answer());
        QCOMPARE(server.targets(), QStringList{target});
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("entries");
        const QString md5 = md5Of("x");
        const QJsonArray three{entry(md5, "http://h/a.png", "http://l/a"), entry(md5, "http://h/b.JPG"),
                               entry(md5, "http://h/c.jpeg")};
        QTest::newRow("count 1, three items") << feedText(three, 1) << 3;
        QTest::newRow("count 0") << feedText(three, 0) << 0;
        QTest::newRow("empty data") << feedText({}, 1) << 0;
        QTest::newRow("code as string")
            << QByteArray(R"({"code":"0","result":{"count":1,"data":[{"md5":"00000000000000000000000000000000","resource_uri":"a.png"}]}})")
            << 0;
        QTest::newRow("code 0.5 reads as 0")
            << QByteArray(R"({"code":0.5,"result":{"count":1,"data":[{"md5":"00000000000000000000000000000000","resource_uri":"a.png"}]}})")
            << 1;
        QTest::newRow("code 1") << QByteArray(feedText(three)).replace("\"code\":0", "\"code\":1") << 0;
        QTest::newRow("code missing") << QByteArray(R"({"result":{"count":1,"data":[]}})") << 0;
        QTest::newRow("data not an array") << QByteArray(R"({"code":0,"result":{"count":1,"data":{}}})") << 0;
        QTest::newRow("result not an object") << QByteArray(R"({"code":0,"result":[1]})") << 0;
        QTest::newRow("not json") << QByteArray("<html>") << 0;
        QTest::newRow("array document") << QByteArray("[]") << 0;
        QTest::newRow("unsafe entries dropped")
            << feedText({entry("../../../../../../tmp/evil-0123456789", "http://h/a.png"),
                         entry(md5.left(31) + "/", "http://h/a.png"), entry(md5, "http://h/a.png?x=1"),
                         entry(md5, "http://h/a.png/../../x"), entry(md5, "http://h/noextension"),
                         entry(md5, "http://h/a.toolong"), QJsonObject{}, entry(md5.toUpper(), "http://h/ok.png")})
            << 1;
    }

    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, entries);
        const QList<BannerItem> items = parseBannerFeed(text);
        QCOMPARE(items.size(), entries);
        if (QTest::currentDataTag() == QLatin1String("count 1, three items")) {
            QCOMPARE(items.at(0).resource_uri, QStringLiteral("http://h/a.png"));
            QCOMPARE(items.at(0).redirect_url, QStringLiteral("http://l/a"));
            QCOMPARE(items.at(2).resource_uri, QStringLiteral("http://h/c.jpeg"));
        }
    }

    void cacheFiles()
    {
        const QString base = QDir(data->path()).filePath("data");
        QCOMPARE(bannerCacheFolder(base, 0), base + "/ZH");
        QCOMPARE(bannerCacheFolder(base, 1), base + "/EN");
        QCOMPARE(bannerCacheFolder(base, 2), base + "/JP");
        QCOMPARE(bannerCacheFolder(base, 5), base);
        BannerItem item;
        item.md5 = md5Of("x");
        item.resource_uri = "http://h/a/b.PnG";
        QCOMPARE(bannerCacheFile(base + "/ZH", item), base + "/ZH/" + item.md5 + ".PnG");
        item.md5 = "../../../../../../../../etc/pas";
        QVERIFY(bannerCacheFile(base, item).isEmpty());
    }

    // Nothing stored: every picture is downloaded, the carousel is rebuilt in feed order,
    // the answer is stored and a click opens the entry's link.
    void firstAnswer()
    {
        const Picture a = serve("a"), b = serve("b", 150), c = serve("c");
        server.set("/moved/c.png", {301, "old", "../pics/c.png", 0});
        const QByteArray text = feedText({entry(a.md5, a.uri, "https://maker.example/a"),
                                          entry(b.md5, b.uri, "   "),
                                          entry(c.md5, server.url("/moved/c.png"), "https://maker.example/c")});
        server.setBody(feedTarget("ZH-CN").section('?', 0, 0), text);
        QVERIFY(answer());

        QCOMPARE(feed->bannerMode(), int(BannerMode::Fresh));
        QCOMPARE(shown(), (QStringList{cacheFile("ZH", a), cacheFile("ZH", b), cacheFile("ZH", c)}));
        QCOMPARE(feed->carousel()->dots().size(), 3);
        QVERIFY(placed());
        QCOMPARE(QSettings().value(kNetValueKey).toString(), QString::fromUtf8(text));
        QCOMPARE(server.count("/pics/c.png"), 1);

        click(0);
        QCOMPARE(browser.opened, QList<QUrl>{QUrl("https://maker.example/a")});
        click(1); // a blank link opens nothing
        QVERIFY(browser.opened.isEmpty());
        click(2);
        QCOMPARE(browser.opened, QList<QUrl>{QUrl("https://maker.example/c")});
        click(3);
        QVERIFY(browser.opened.isEmpty());
    }

    // Through a proxy taken from the environment, as Qt takes it, that allows tunnels only to
    // port 443 (as Squid's default rules do): plain web addresses go to it as plain requests
    // with the full address, so the feed and its pictures arrive; the proxy's credentials come
    // from its address. The server's name is one that only the proxy knows.
    void throughProxy_data()
    {
        QTest::addColumn<QByteArray>("credentials"); // "user:password", or empty
        QTest::newRow("tunnels only to 443") << QByteArray();
        QTest::newRow("asks for credentials") << QByteArray("banner user:s3cr@t");
    }
    void throughProxy()
    {
        QFETCH(QByteArray, credentials);
        ProxyTestServer proxy(QUrl(server.base()).port());
        QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(proxy.port());
        if (!credentials.isEmpty()) {
            const QList<QByteArray> userAndPassword = credentials.split(':');
            proxy.requireCredentials(userAndPassword[0], userAndPassword[1]);
            proxyUrl = "http://" + userAndPassword[0].toPercentEncoding() + ':' + userAndPassword[1].toPercentEncoding()
                       + "@127.0.0.1:" + QByteArray::number(proxy.port());
        }
        const QString base = QStringLiteral("http://banner.example:%1").arg(QUrl(server.base()).port());
        QSettings().setValue(kBannerFeedUrlKey, base);
        const QByteArray bytes = pictureBytes("a");
        server.set("/pics/a.png", {200, bytes, {}, 0});
        const Picture a{md5Of(bytes), base + "/pics/a.png", bytes};
        server.setBody(feedTarget("ZH-CN").section('?', 0, 0), feedText({entry(a.md5, a.uri)}));
        qputenv("http_proxy", proxyUrl);
        qputenv("no_proxy", "localhost,other.example");
        const bool answered = answer();
        qunsetenv("http_proxy");
        qunsetenv("no_proxy");
        QVERIFY(answered);

        QCOMPARE(feed->bannerMode(), int(BannerMode::Fresh));
        QCOMPARE(shown(), QStringList{cacheFile("ZH", a)});
        QCOMPARE(readAll(cacheFile("ZH", a)), bytes);
        const QStringList lines = proxy.requestLines();
        QVERIFY2(lines.filter(QStringLiteral("CONNECT")).isEmpty(), qPrintable(lines.join('\n')));
        QVERIFY2(lines.contains("GET " + base + feedTarget("ZH-CN") + " HTTP/1.1"), qPrintable(lines.join('\n')));
        QVERIFY2(lines.contains("GET " + a.uri + " HTTP/1.1"), qPrintable(lines.join('\n')));
        // Asked without credentials first, then with them.
        QCOMPARE(lines.size(), credentials.isEmpty() ? 2 : 4);
    }

    // Stored and fresh answers list A: its valid file is used without a download. B's file
    // has the wrong MD5: downloaded again. C is valid on disk but the stored answer did not
    // list it: downloaded all the same.
    void cacheHitAndMismatch()
    {
        const Picture a = serve("a"), b = serve("b"), c = serve("c");
        QSettings().setValue(kNetValueKey, QString::fromUtf8(feedText({entry(a.md5, a.uri), entry(b.md5, b.uri)})));
        writeFile(cacheFile("ZH", a), a.bytes);
        writeFile(cacheFile("ZH", b), "damaged");
        writeFile(cacheFile("ZH", c), c.bytes);
        server.setBody(feedTarget("ZH-CN").section('?', 0, 0),
                       feedText({entry(a.md5, a.uri), entry(b.md5, b.uri), entry(c.md5, c.uri)}));
        QVERIFY(answer());

        QCOMPARE(server.count("/pics/a.png"), 0);
        QCOMPARE(server.count("/pics/b.png"), 1);
        QCOMPARE(server.count("/pics/c.png"), 1);
        QCOMPARE(getFileMD5(cacheFile("ZH", b)), b.md5);
        QCOMPARE(shown(), (QStringList{cacheFile("ZH", a), cacheFile("ZH", b), cacheFile("ZH", c)}));
    }

    void fallback_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("feed");  // "closed", "404" or an answer's text
        QTest::addColumn<bool>("stored");   // a stored answer of two entries, the first one's file missing
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("pictures");
        QTest::addColumn<QString>("firstLink");

        const QString builtinZh = "https://maker.example/?referer=quorvel";
        QTest::newRow("network error, stored answer") << 0 << "closed" << true << int(BannerMode::Cached) << 1
                                                      << "https://maker.example/second";
        QTest::newRow("network error, nothing stored") << 0 << "closed" << false << int(BannerMode::Builtin) << 3
                                                       << builtinZh;
        QTest::newRow("404, nothing stored") << 0 << "404" << false << int(BannerMode::Builtin) << 3 << builtinZh;
        QTest::newRow("english built-ins") << 1 << "closed" << false << int(BannerMode::Builtin) << 3
                                           << "https://social.example/maker";
        QTest::newRow("japanese: no built-in picture") << 2 << "closed" << false << int(BannerMode::Builtin) << 0
                                                       << "";
        QTest::newRow("answer without entries replaces the stored one")
            << 0 << QString::fromUtf8(feedText({}, 1)) << true << int(BannerMode::Builtin) << 3 << builtinZh;
        QTest::newRow("first answer without entries is not stored")
            << 0 << QString::fromUtf8(feedText({}, 1)) << false << int(BannerMode::Builtin) << 3 << builtinZh;
    }

    void fallback()
    {
        QFETCH(int, language);
        QFETCH(QString, feed);
        QFETCH(bool, stored);
        QFETCH(int, mode);
        QFETCH(int, pictures);
        QFETCH(QString, firstLink);

        const Picture first = serve("first"), second = serve("second");
        if (stored) {
            QSettings().setValue(kNetValueKey, QString::fromUtf8(feedText(
                {entry(first.md5, first.uri, "https://maker.example/first"),
                 entry(second.md5, second.uri, "https://maker.example/second")})));
            writeFile(cacheFile("ZH", second), second.bytes);
        }
        if (feed == "closed")
            QSettings().setValue(kBannerFeedUrlKey, QStringLiteral("http://127.0.0.1:%1").arg(BannerTestServer::closedPort()));
        else if (feed != "404")
            server.setBody(feedTarget(bannerLanguageCode(language)).section('?', 0, 0), feed.toUtf8());
        this->feed->setLanguage(language);
        QVERIFY(answer());

        QCOMPARE(this->feed->bannerMode(), mode);
        QCOMPARE(shown().size(), pictures);
        QVERIFY(placed());
        QCOMPARE(server.count("/pics/first.png") + server.count("/pics/second.png"), 0);
        if (mode == BannerMode::Cached)
            QCOMPARE(this->feed->cachedBanners.size(), 1);
        if (mode == BannerMode::Builtin && pictures)
            QVERIFY(shown().first().startsWith(":/Quorvel/Resources/Zephon_default_"));
        if (feed.startsWith('{'))
            QCOMPARE(QSettings().value(kNetValueKey).toString(), stored ? feed : QString());
        click(0);
        QCOMPARE(browser.opened, firstLink.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(firstLink)});
        if (mode == BannerMode::Builtin) {
            click(1); // the middle built-in picture has no link
            QVERIFY(browser.opened.isEmpty());
            click(2);
            const QString camera = language == 0 ? "https://maker.example/zh/zephon?referer=quorvel"
                                 : language == 1 ? "https://maker.example/en/zephon?referer=quorvel" : "";
            QCOMPARE(browser.opened, camera.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(camera)});
        }
    }

    // The first entry's cached picture is unusable and is dropped only after the two valid
    // pictures behind it have arrived: the carousel is still rebuilt in feed order.
    void droppedFirstEntryStillRebuilds_data()
    {
        QTest::addColumn<bool>("networkError"); // else the first answer, nothing stored
        QTest::newRow("network error, stored answer") << true;
        QTest::newRow("first answer, damaged file") << false;
    }

    void droppedFirstEntryStillRebuilds()
    {
        QFETCH(bool, networkError);
        const Picture a = serve("a"), b = serve("b"), c = serve("c");
        const QByteArray text = feedText({entry(a.md5, a.uri, "https://maker.example/a"),
                                          entry(b.md5, b.uri, "https://maker.example/b"),
                                          entry(c.md5, c.uri, "https://maker.example/c")});
        writeFile(cacheFile("ZH", b), b.bytes);
        writeFile(cacheFile("ZH", c), c.bytes);
        if (networkError) {
            QSettings().setValue(kNetValueKey, QString::fromUtf8(text));
            QSettings().setValue(kBannerFeedUrlKey, QStringLiteral("http://127.0.0.1:%1").arg(BannerTestServer::closedPort()));
        } else {
            writeFile(cacheFile("ZH", a), "damaged");
            server.setBody(feedTarget("ZH-CN").section('?', 0, 0), text);
        }
        QVERIFY(answer());

        QCOMPARE(feed->bannerMode(), int(networkError ? BannerMode::Cached : BannerMode::Fresh));
        QCOMPARE(shown(), (QStringList{cacheFile("ZH", b), cacheFile("ZH", c)}));
        QCOMPARE(feed->carousel()->dots().size(), 2);
        QVERIFY(feed->carousel()->changeTimer().isActive());
        QVERIFY(placed());
        QCOMPARE(server.count("/pics/a.png"), 0);
        click(0);
        QCOMPARE(browser.opened, QList<QUrl>{QUrl("https://maker.example/b")});
    }

    // Entries that could write outside the cache folder, fetch a local file or fail still
    // let the good picture through, and the carousel is rebuilt without them.
    void refusedAndFailedEntries()
    {
        const Picture good = serve("good");
        writeFile(data->filePath("secret.png"), "secret");
        const QString secretMd5 = md5Of("secret");
        const QByteArray text = feedText({
            entry("../../../../../../../../../tmp/x", good.uri),
            entry(secretMd5, QUrl::fromLocalFile(data->filePath("secret.png")).toString(), "file:///etc/passwd"),
            entry(md5Of("nothing"), server.url("/pics/missing.png")),
            entry(good.md5, good.uri, "https://maker.example/good"),
        });
        server.setBody(feedTarget("ZH-CN").section('?', 0, 0), text);
        QVERIFY(answer());

        QCOMPARE(feed->freshBanners.size(), 1);
        QCOMPARE(shown(), QStringList{cacheFile("ZH", good)});
        QCOMPARE(feed->carousel()->dots().size(), 1);
        QVERIFY(placed());
        QCOMPARE(filesInCache(), QStringList{cacheFile("ZH", good)});
        click(0);
        QCOMPARE(browser.opened, QList<QUrl>{QUrl("https://maker.example/good")});
    }

    void refusedLinkScheme()
    {
        const Picture p = serve("p"), q = serve("q");
        server.setBody(feedTarget("ZH-CN").section('?', 0, 0),
                       feedText({entry(p.md5, p.uri, "file:///etc/passwd"), entry(q.md5, q.uri, "qrc:/x")}));
        QVERIFY(answer());
        QCOMPARE(shown().size(), 2);
        click(0);
        click(1);
        QVERIFY(browser.opened.isEmpty());
    }

    // Two entries that name one cache file: one download, both counted.
    void oneDownloadPerFile()
    {
        const Picture p = serve("p", 200);
        server.set("/mirror/p.png", {200, p.bytes, {}, 200});
        server.setBody(feedTarget("ZH-CN").section('?', 0, 0),
                       feedText({entry(p.md5, p.uri), entry(p.md5, server.url("/mirror/p.png"))}));
        QVERIFY(answer());
        QCOMPARE(server.count("/pics/p.png") + server.count("/mirror/p.png"), 1);
        QCOMPARE(shown(), (QStringList{cacheFile("ZH", p), cacheFile("ZH", p)}));
        QCOMPARE(feed->carousel()->dots().size(), 2);
    }

    // Destroying the feed while a picture is half downloaded: its thread has ended by then,
    // no file in the cache folder is still open for writing, and the picture is not there.
    void destructionEndsDownloads()
    {
        if (!QFileInfo(QStringLiteral("/proc/self/fd")).isDir())
            QSKIP("needs /proc to see the open files");
        const QByteArray bytes = QByteArray("stalled picture ").repeated(16 * 1024);
        const QString uri = server.url("/pics/stalled.png");
        server.set("/pics/stalled.png", {200, bytes, {}, 0, true});
        server.setBody(feedTarget("ZH-CN").section('?', 0, 0), feedText({entry(md5Of(bytes), uri)}));
        const QString folder = QDir(data->filePath("data")).filePath("ZH");
        // Files of the folder open in this process; one being written may have no name yet.
        auto openInFolder = [folder] {
            int open = 0;
            const QDir fds(QStringLiteral("/proc/self/fd"));
            for (const QFileInfo &fd : fds.entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden)) {
                char target[4096];
                const ssize_t n = ::readlink(QFile::encodeName(fd.filePath()).constData(), target, sizeof target);
                if (n > 0 && QFile::decodeName(QByteArray(target, int(n))).startsWith(folder + '/'))
                    ++open;
            }
            return open;
        };

        QSignalSpy finished(feed->feedManager(), &QNetworkAccessManager::finished);
        feed->requestBannerFeed();
        QVERIFY(finished.wait(5000));
        QTRY_COMPARE_WITH_TIMEOUT(openInFolder(), 1, 10000);
        QTest::qWait(100);
        QCOMPARE(feed->downloadsInFlight(), 1); // stalled, not ended

        const QList<QThread *> threads = feed->findChildren<QThread *>(QStringLiteral("banner download"));
        QAtomicInt ended = 0;
        for (QThread *thread : threads)
            connect(thread, &QThread::finished, thread, [&ended] { ended.ref(); }, Qt::DirectConnection);
        feed.reset();
        QCOMPARE(openInFolder(), 0);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(threads.size(), 1);
        QCOMPARE(int(ended), 1);
    }

    // A long feed gives its first usable entries only; unusable ones take no place.
    void entryCap()
    {
        QJsonArray data{entry("not an md5", "http://h/x.png"), entry(md5Of("x"), "http://h/noextension")};
        for (int i = 0; i < 2000; ++i)
            data.append(entry(md5Of(QByteArray::number(i)), QStringLiteral("http://h/%1.png").arg(i)));
        const QList<BannerItem> items = parseBannerFeed(feedText(data));
        QCOMPARE(items.size(), kMaxBannerEntries);
        QCOMPARE(items.first().resource_uri, QStringLiteral("http://h/0.png"));
        QCOMPARE(items.last().resource_uri, QStringLiteral("http://h/%1.png").arg(kMaxBannerEntries - 1));
    }

    // An answer past the size limit, one that stalls, or one that is not in whole within the
    // time limit is neither parsed nor stored: the stored answer is shown as after a network
    // error, and the connection is closed at once. One exactly at the limit is used.
    void feedAnswerLimits_data()
    {
        QTest::addColumn<bool>("atLimit"); // else one byte past it
        QTest::addColumn<bool>("noLength");
        QTest::addColumn<bool>("stall");
        QTest::addColumn<int>("dripMs");
        QTest::addColumn<int>("endlessHead"); // bytes of an endless header line per dripMs
        QTest::addColumn<int>("stallMs"); // 0: the product's limits
        QTest::addColumn<int>("timeLimitMs");
        QTest::addColumn<bool>("used");
        QTest::newRow("exactly at the size limit") << true << false << false << 0 << 0 << 0 << 0 << true;
        QTest::newRow("past the size limit") << false << false << false << 0 << 0 << 0 << 0 << false;
        QTest::newRow("past the size limit, no length") << false << true << false << 0 << 0 << 0 << 0 << false;
        QTest::newRow("stalls") << true << false << true << 0 << 0 << 200 << 0 << false;
        QTest::newRow("header line never ends") << true << false << false << 5 << 16 * 1024 << 0 << 0 << false;
        QTest::newRow("header line drips") << true << false << false << 50 << 1 << 5000 << 500 << false;
        QTest::newRow("body drips") << true << false << false << 50 << 0 << 5000 << 500 << false;
    }

    void feedAnswerLimits()
    {
        QFETCH(bool, atLimit);
        QFETCH(bool, noLength);
        QFETCH(bool, stall);
        QFETCH(int, dripMs);
        QFETCH(int, endlessHead);
        QFETCH(int, stallMs);
        QFETCH(int, timeLimitMs);
        QFETCH(bool, used);

        const Picture old = serve("old"), fresh = serve("fresh");
        const QString stored = QString::fromUtf8(feedText({entry(old.md5, old.uri)}));
        QSettings().setValue(kNetValueKey, stored);
        writeFile(cacheFile("ZH", old), old.bytes);
        // JSON allows blanks after the document: they bring the answer to the size wanted.
        QByteArray text = feedText({entry(fresh.md5, fresh.uri)});
        text.append(QByteArray(int(BannerFeed::kMaxFeedBytes + (atLimit ? 0 : 1)) - text.size(), ' '));
        server.set(feedTarget("ZH-CN"), {200, text, {}, 0, stall, noLength, false, dripMs, endlessHead});
        // Only the feed request runs into the short limits: no picture is fetched in those rows.
        if (stallMs > 0)
            feed->setStallTimeout(stallMs);
        if (timeLimitMs > 0)
            feed->setFeedTimeLimit(timeLimitMs);
        QVERIFY(answer());

        QCOMPARE(feed->bannerMode(), int(used ? BannerMode::Fresh : BannerMode::Cached));
        QCOMPARE(shown(), QStringList{cacheFile("ZH", used ? fresh : old)});
        QCOMPARE(QSettings().value(kNetValueKey).toString(), used ? QString::fromUtf8(text) : stored);
        QCOMPARE(server.count("/pics/fresh.png"), used ? 1 : 0);
        const QString feedPath = feedTarget("ZH-CN").section('?', 0, 0);
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(feedPath), 0, 1000);
    }

    // Pictures past the size limit or cut off half way never reach the cache or the
    // carousel, over three answers; an upper-case "md5" matches its file in every path.
    void pictureLimitsAndMd5Case()
    {
        const Picture a = serve("a");
        Picture upper = serve("upper");
        upper.md5 = upper.md5.toUpper();
        const QByteArray big(int(DownloadHelper::kMaxPictureBytes) + 1, 'b');
        const QString bigUri = server.url("/pics/big.png");
        server.setBody("/pics/big.png", big);
        const Picture cut = serve("cut");
        server.set("/pics/cut.png", {200, cut.bytes, {}, 0, false, false, true});
        const QByteArray text = feedText({entry(a.md5, a.uri, "https://maker.example/a"),
                                          entry(md5Of(big), bigUri),
                                          entry(upper.md5, upper.uri, "https://maker.example/upper"),
                                          entry(cut.md5, cut.uri)});
        server.setBody(feedTarget("ZH-CN").section('?', 0, 0), text);
        writeFile(cacheFile("ZH", upper), upper.bytes);
        const QStringList good{cacheFile("ZH", a), cacheFile("ZH", upper)};
        QStringList goodFiles = good;
        goodFiles.sort();

        // First answer, nothing stored: the upper-case entry's file is used as it is.
        QVERIFY(answer());
        QCOMPARE(feed->bannerMode(), int(BannerMode::Fresh));
        QCOMPARE(shown(), good);
        QCOMPARE(feed->carousel()->dots().size(), 2);
        QCOMPARE(filesInCache(), goodFiles);
        QCOMPARE(server.count("/pics/upper.png"), 0);

        // Stored and fresh answers agree: the two good files are reused, the others tried again.
        server.clearLog();
        QVERIFY(answer());
        QCOMPARE(shown(), good);
        QCOMPARE(filesInCache(), goodFiles);
        QCOMPARE(server.count("/pics/a.png") + server.count("/pics/upper.png"), 0);
        QCOMPARE(server.count("/pics/big.png"), 1);
        QCOMPARE(server.count("/pics/cut.png"), 1);

        // No service: the stored answer shows the two good pictures.
        QSettings().setValue(kBannerFeedUrlKey, QStringLiteral("http://127.0.0.1:%1").arg(BannerTestServer::closedPort()));
        QVERIFY(answer());
        QCOMPARE(feed->bannerMode(), int(BannerMode::Cached));
        QCOMPARE(shown(), good);
        click(1);
        QCOMPARE(browser.opened, QList<QUrl>{QUrl("https://maker.example/upper")});
    }

    // A long feed downloads a few pictures at a time, each once, and shows them in feed order.
    void downloadsTakeTurns()
    {
        QJsonArray data;
        QStringList expected;
        for (int i = 0; i < 3 * BannerFeed::kMaxParallelDownloads; ++i) {
            const Picture p = serve(QString::number(i), 20);
            data.append(entry(p.md5, p.uri));
            expected << cacheFile("ZH", p);
        }
        server.setBody(feedTarget("ZH-CN").section('?', 0, 0), feedText(data));
        QVERIFY(answer());
        QCOMPARE(shown(), expected);
        QVERIFY(maxRunning >= 1);
        QVERIFY2(maxRunning <= BannerFeed::kMaxParallelDownloads, qPrintable(QString::number(maxRunning)));
        for (int i = 0; i < data.size(); ++i)
            QCOMPARE(server.count(QStringLiteral("/pics/%1.png").arg(i)), 1);
    }

    // Stalled pictures hold their slots: no further download starts, and destroying the feed
    // ends the running ones, never starts the waiting ones and leaves no file.
    void stalledDownloadsHoldTheirSlots()
    {
        const int entries = 3 * BannerFeed::kMaxParallelDownloads;
        QJsonArray data;
        for (int i = 0; i < entries; ++i) {
            const Picture p = serve(QString::number(i));
            server.set(QStringLiteral("/pics/%1.png").arg(i), {200, p.bytes, {}, 0, true});
            data.append(entry(p.md5, p.uri));
        }
        server.setBody(feedTarget("ZH-CN").section('?', 0, 0), feedText(data));
        auto requested = [this] { return server.targets().size() - 1; }; // less the feed's

        QSignalSpy finished(feed->feedManager(), &QNetworkAccessManager::finished);
        feed->requestBannerFeed();
        QVERIFY(finished.wait(5000));
        QTRY_COMPARE_WITH_TIMEOUT(requested(), BannerFeed::kMaxParallelDownloads, 5000);
        QTest::qWait(100);
        QCOMPARE(requested(), BannerFeed::kMaxParallelDownloads);
        QCOMPARE(runningDownloadThreads(), BannerFeed::kMaxParallelDownloads);
        QCOMPARE(feed->downloadsRunning(), BannerFeed::kMaxParallelDownloads);
        QCOMPARE(feed->downloadsInFlight(), entries);

        const QList<QThread *> threads = feed->findChildren<QThread *>(QStringLiteral("banner download"));
        QAtomicInt ended = 0;
        for (QThread *thread : threads)
            connect(thread, &QThread::finished, thread, [&ended] { ended.ref(); }, Qt::DirectConnection);
        feed.reset();
        QCOMPARE(int(ended), BannerFeed::kMaxParallelDownloads);
        QTest::qWait(50);
        QCOMPARE(requested(), BannerFeed::kMaxParallelDownloads);
        QCOMPARE(filesInCache(), QStringList{});
    }

    // Pictures that trickle in, a byte now and then, are given up at the time limit and free
    // their slots: the pictures waiting behind them still come, and only those are shown.
    void drippingPicturesFreeTheirSlots()
    {
        // Downloads start from the feed's end: the dripping pictures take every slot first.
        const Picture a = serve("a"), b = serve("b");
        QJsonArray data{entry(a.md5, a.uri), entry(b.md5, b.uri)};
        for (int i = 0; i < BannerFeed::kMaxParallelDownloads; ++i) {
            const Picture p = serve("drip" + QString::number(i));
            server.set(QStringLiteral("/pics/drip%1.png").arg(i), {200, p.bytes, {}, 0, false, false, false, 50});
            data.append(entry(p.md5, p.uri));
        }
        server.setBody(feedTarget("ZH-CN").section('?', 0, 0), feedText(data));
        feed->setStallTimeout(5000);
        feed->setPictureTimeLimit(500);

        QVERIFY(answer());
        QCOMPARE(shown(), (QStringList{cacheFile("ZH", a), cacheFile("ZH", b)}));
        QCOMPARE(feed->freshBanners.size(), 2);
        QStringList files{cacheFile("ZH", a), cacheFile("ZH", b)};
        files.sort();
        QCOMPARE(filesInCache(), files);
    }

    // Answers and pictures of the language left behind are dropped.
    void languageSwitch()
    {
        const Picture zh = serve("zh", 400), en = serve("en");
        const QByteArray zhText = feedText({entry(zh.md5, zh.uri)});
        const QByteArray enText = feedText({entry(en.md5, en.uri)});
        server.set(feedTarget("ZH-CN"), {200, zhText, {}, 0});
        server.set(feedTarget("EN-US"), {200, enText, {}, 0});

        // The Chinese answer is in and its picture on the way when English is chosen.
        QSignalSpy finished(feed->feedManager(), &QNetworkAccessManager::finished);
        feed->requestBannerFeed();
        QVERIFY(finished.wait(5000));
        QCOMPARE(feed->downloadsInFlight(), 1);
        feed->setLanguage(1);
        QVERIFY(answer());
        QCOMPARE(shown(), QStringList{cacheFile("EN", en)});
        QCOMPARE(feed->bannerPicturePaths, QStringList{cacheFile("EN", en)});

        // A slow Chinese answer that arrives after the switch to English changes nothing.
        server.set(feedTarget("ZH-CN"), {200, zhText, {}, 400});
        feed->setLanguage(0);
        feed->requestBannerFeed();
        feed->setLanguage(1);
        QVERIFY(answer(2));
        QCOMPARE(feed->freshBanners.size(), 1);
        QCOMPARE(feed->freshBanners.first().md5, en.md5);
        QCOMPARE(QSettings().value(kNetValueKey).toString(), QString::fromUtf8(enText));
        QCOMPARE(shown(), QStringList{cacheFile("EN", en)});
    }
};

QTEST_MAIN(BannerFeedTest)
#include "banner_feed_test.moc"
