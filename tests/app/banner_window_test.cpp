// The banners in the real window: the constructor's request, the carousel placed on the
// progress page, the language switch and a click on a banner.

#include "banner_testserver.h"
#include "bannerfeed.h"
#include "carouselimagewindow.h"
#include "quorvel.h"
#include "window_testenv.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <memory>

namespace {

// Each picture is known by the MD5 of the exact bytes served and by the full URL they are served
// at.
struct Picture
{
    QString md5;
    QString uri;
};

// Each picture gets an index equal to the count of entries before it: two pictures give indexes 0
// and 1 and a count of 2. All entries share one redirect_url, and the whole feed is wrapped with
// code 0.
QByteArray feedText(const QList<Picture> &pictures, const QString &link)
{
    QJsonArray data;
    for (const Picture &p : pictures)
        data.append(QJsonObject{{"index", data.size()}, {"md5", p.md5}, {"name", "banner"},
                                {"resource_uri", p.uri}, {"redirect_url", link}});
    const QJsonObject result{{"count", data.size()}, {"data", data}};
    return QJsonDocument(QJsonObject{{"code", 0}, {"result", result}}).toJson(QJsonDocument::Compact);
}

} // namespace

// Opens the window's protected parts to the test.
class WindowProbe : public Quorvel
{
public:
    using Quorvel::carousel;
    using Quorvel::languageMode;
    using Quorvel::on_actionLanguage_English_triggered;
    using Quorvel::ui;
};

class BannerWindowTest : public QObject
{
    Q_OBJECT

    BannerTestServer server;
    // Its urls are compared with the link that a click on the carousel is expected to open.
    UrlRecorder browser;

    // Fills an 800 by 390 picture, encodes it as PNG, and serves it at /pics/<name>.png. The
    // returned md5 is the hex digest of those same served bytes.
    Picture serve(const QString &name, const QColor &colour)
    {
        QImage img(800, 390, QImage::Format_RGB32);
        img.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "PNG");
        server.setBody("/pics/" + name + ".png", bytes);
        return {QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()),
                server.url("/pics/" + name + ".png")};
    }

    // Yields the carousel only when the main layout holds exactly one item and that item is a
    // CarouselImageWindow. In every other case it yields null, so the QTRY waits keep polling.
    static CarouselImageWindow *placed(WindowProbe &w)
    {
        QLayout *layout = w.ui.horizontalLayoutMain;
        return layout->count() == 1 ? qobject_cast<CarouselImageWindow *>(layout->itemAt(0)->widget()) : nullptr;
    }

private slots:
    void bannersOnTheProgressPage()
    {
        const Picture red = serve("red", Qt::red), blue = serve("blue", Qt::blue), green = serve("green", Qt::green);
        // The key is the whole request target, query included. The server only answers it if the
        // window asks with exactly this text, "limit%20=%2099" and all.
        server.setBody("/advertisement/v1/project/1/list/?language=ZH-CN&limit%20=%2099",
                       feedText({red, blue}, "https://maker.example/zh"));
        server.setBody("/advertisement/v1/project/1/list/?language=EN-US&limit%20=%2099",
                       feedText({green}, "https://maker.example/en"));
        QSettings().setValue(kBannerFeedUrlKey, server.base());
        // With CHINESE stored, the first request must be the ZH-CN feed, which serves two pictures
        // and the zh link.
        QSettings().setValue("Language", "CHINESE");

        WindowProbe window;
        QTRY_VERIFY_WITH_TIMEOUT(placed(window) && placed(window)->imagePaths().size() == 2, 10000);
        QCOMPARE(window.carousel, placed(window));
        QCOMPARE(window.carousel->dots().size(), 2);
        QCOMPARE(server.targets().first(), "/advertisement/v1/project/1/list/?language=ZH-CN&limit%20=%2099");

        // Any point inside the carousel opens the feed's redirect_url. Both pictures carry the
        // same link here.
        QTest::mouseClick(window.carousel, Qt::LeftButton, {}, QPoint(200, 100));
        QCOMPARE(browser.urls, QList<QUrl>{QUrl("https://maker.example/zh")});

        // Switching to English must ask for the EN-US feed and replace the carousel. Its single
        // picture's path contains /EN/, and window.carousel must again be the placed widget.
        window.on_actionLanguage_English_triggered();
        QCOMPARE(window.languageMode, 1);
        QTRY_VERIFY_WITH_TIMEOUT(placed(window) && placed(window)->imagePaths().size() == 1
                                     && placed(window)->imagePaths().first().contains("/EN/"), 10000);
        QCOMPARE(window.carousel, placed(window));
        QVERIFY(server.targets().contains("/advertisement/v1/project/1/list/?language=EN-US&limit%20=%2099"));
    }

    // With no service the built-in pictures of the language are shown.
    void builtinsWithoutService()
    {
        // Nothing listens on this port, so the feed request is refused and the window falls back
        // to its built-in pictures.
        QSettings().setValue(kBannerFeedUrlKey, QStringLiteral("http://127.0.0.1:%1").arg(BannerTestServer::closedPort()));
        QSettings().remove(kNetValueKey);
        QSettings().setValue("Language", "ENGLISH");
        QSettings().setValue("facebook_url", "https://social.example/group");
        WindowProbe window;
        QTRY_VERIFY_WITH_TIMEOUT(placed(window) && placed(window)->imagePaths().size() == 3, 10000);
        QCOMPARE(placed(window)->imagePaths().first(), QStringLiteral(":/Quorvel/Resources/Zephon_default_en_1.png"));
        QVERIFY(!QPixmap(placed(window)->imagePaths().first()).isNull());
        // The built-in pictures link to the maker's configured pages.
        browser.urls.clear();
        QTest::mouseClick(window.carousel, Qt::LeftButton, {}, QPoint(200, 100));
        // With no feed, the link comes from the facebook_url setting stored above.
        QCOMPARE(browser.urls, QList<QUrl>{QUrl("https://social.example/group")});
    }
};

QUORVEL_WINDOW_TEST_MAIN(BannerWindowTest)
#include "banner_window_test.moc"
