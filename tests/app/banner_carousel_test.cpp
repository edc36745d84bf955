// The carousel's timing, dots, presses and painting, with a shortened change interval. Pictures
// are decoded off the window's thread: a paint asks for its picture and draws it once decoded.

#include "carouselimagewindow.h"
#include "banner_jpeg.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

const int kInterval = 300; // stands for the 5 s between changes
// A change must not come before its time; coarse timers may fire up to 5 % early.
bool notEarly(qint64 elapsed, int intervals)
{
    return elapsed >= intervals * kInterval * 9 / 10;
}

const QColor kColours[] = {QColor(200, 30, 30), QColor(30, 200, 30), QColor(30, 30, 200)};

// The colour at the centre of what the carousel paints.
QColor shownColour(CarouselImageWindow &c)
{
    return c.grab().toImage().pixelColor(c.width() / 2, c.height() / 3);
}

// Paints once, which asks for the picture to draw, and waits until it has been decoded.
void waitDecoded(CarouselImageWindow &c)
{
    c.grab();
    QTRY_VERIFY(c.pictureReady());
}

bool near(const QColor &a, const QColor &b) // JPEG shifts a colour a little
{
    return qAbs(a.red() - b.red()) <= 12 && qAbs(a.green() - b.green()) <= 12 && qAbs(a.blue() - b.blue()) <= 12;
}

QByteArray encoded(const QSize &size, const char *format)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(kColours[1]);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, format, 95);
    return bytes;
}

QByteArray bigEndian32(quint32 v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}

QByteArray littleEndian(quint32 v, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char(v >> (8 * i)));
    return out;
}

quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char ch : data) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    return bigEndian32(quint32(data.size())) + type + data + bigEndian32(crc32(type + data));
}

// A PNG's signature and header claiming a size, with next to no pixel data.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    const QByteArray ihdr = bigEndian32(width) + bigEndian32(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n") + pngChunk("IHDR", ihdr)
           + pngChunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + pngChunk("IEND", QByteArray());
}

// An icon of one image, `png`, whose directory claims 16 by 16.
QByteArray iconAround(const QByteArray &png)
{
    return littleEndian(0, 2) + littleEndian(1, 2) + littleEndian(1, 2)                    // icon, one image
           + QByteArray("\x10\x10\x00\x00", 4) + littleEndian(1, 2) + littleEndian(32, 2) // 16 x 16, 32 bits
           + littleEndian(quint32(png.size()), 4) + littleEndian(22, 4) + png;
}

// A JPEG whose frame header claims a size other than its data's.
QByteArray jpegClaiming(quint16 side)
{
    QByteArray jpeg = encoded(QSize(16, 16), "JPG");
    const int sof = jpeg.indexOf("\xff\xc0");
    const char dims[4] = {char(side >> 8), char(side), char(side >> 8), char(side)};
    jpeg.replace(sof + 5, 4, QByteArray(dims, 4));
    return jpeg;
}

// A GIF of one pixel in the test colour.
QByteArray gifPixel()
{
    const QColor c = kColours[1];
    return QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13)
           + QByteArray(1, char(c.red())) + char(c.green()) + char(c.blue()) + QByteArray(3, '\0')
           + QByteArray("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b", 16);
}

// The carousel's warnings logged while a test runs; the test log still gets them.
QStringList g_warnings;
QtMessageHandler g_previousHandler = nullptr;

void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg && text.startsWith(QLatin1String("banner picture")))
        g_warnings << text;
    g_previousHandler(type, context, text);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

int checkedDot(const CarouselImageWindow &c)
{
    const auto dots = c.dots();
    for (int i = 0; i < dots.size(); ++i)
        if (dots.at(i)->isChecked())
            return i;
    return -1;
}

// Holds every decode until opened, counting the decodes and those run on the window's thread;
// the real decoder and the change interval come back when it goes.
struct DecodeGate
{
    struct State
    {
        QSemaphore entered;
        QSemaphore open;
        QAtomicInt decodes;
        QAtomicInt onWindowThread;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    DecodeGate()
    {
        QThread *const windowThread = QThread::currentThread();
        CarouselImageWindow::setPictureDecoder([s = state, windowThread](const QString &path, const QSize &size) {
            s->decodes.ref();
            if (QThread::currentThread() == windowThread)
                s->onWindowThread.ref();
            s->entered.release();
            s->open.tryAcquire(1, 5000); // bounds a decode that would hold the window's thread
            return CarouselImageWindow::decodePicture(path, size);
        });
        CarouselImageWindow::setChangeInterval(60000); // the test drives the changes
    }
    ~DecodeGate()
    {
        state->open.release(1000);
        CarouselImageWindow::setPictureDecoder({});
        CarouselImageWindow::setChangeInterval(kInterval);
    }
    State *operator->() const { return state.get(); }
};

} // namespace

class BannerCarouselTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QStringList pictures;

    void fill(CarouselImageWindow &c, int n)
    {
        c.resize(800, 390);
        for (int i = 0; i < n; ++i)
            c.appendImagePath(pictures.at(i));
    }

    // The picture at `path` in the test colour is drawn, or not, both by a carousel of that
    // picture alone (painted twice) and by one that comes to it in turn.
    void drawnAloneAndInTurn(const QString &path, bool drawn)
    {
        CarouselImageWindow alone;
        alone.resize(800, 390);
        alone.appendImagePath(path);
        alone.refreshCarousel();
        waitDecoded(alone);
        QCOMPARE(near(shownColour(alone), kColours[1]), drawn);
        QCOMPARE(near(shownColour(alone), kColours[1]), drawn);

        CarouselImageWindow inTurn;
        fill(inTurn, 1);
        inTurn.appendImagePath(path);
        inTurn.refreshCarousel();
        inTurn.onImageChangeTimeout();
        QCOMPARE(inTurn.currentIndex(), 1);
        waitDecoded(inTurn);
        QCOMPARE(!inTurn.currentPicture().isNull(), drawn);
        QCOMPARE(near(shownColour(inTurn), kColours[1]), drawn);
    }

private slots:
    void initTestCase()
    {
        g_previousHandler = qInstallMessageHandler(collectWarnings);
        for (int i = 0; i < 3; ++i) {
            QImage img(80, 39, QImage::Format_RGB32);
            img.fill(kColours[i]);
            pictures << QDir(dir.path()).filePath(QStringLiteral("p%1.png").arg(i));
            QVERIFY(img.save(pictures.last()));
        }
    }

    void defaultsAreTheRealOnes()
    {
        CarouselImageWindow c;
        QCOMPARE(c.width(), 800);
        QCOMPARE(CarouselImageWindow::changeInterval(), 5000);
        QCOMPARE(c.property("ImageOpacity").toDouble(), 1.0);
        fill(c, 2);
        QVERIFY(!c.changeTimer().isActive()); // not before the first refresh
        c.refreshCarousel();
        QCOMPARE(c.changeTimer().interval(), 5000);
        CarouselImageWindow::setChangeInterval(kInterval);
    }

    // Three pictures and no clicks: 0 at once, then 1, 2 and back to 0, one interval apart,
    // each change turning on its dot and painting its picture.
    void changesInTurn()
    {
        CarouselImageWindow c;
        fill(c, 3);
        QElapsedTimer clock;
        clock.start();
        c.refreshCarousel();
        QCOMPARE(c.dots().size(), 3);
        QCOMPARE(c.currentIndex(), 0);
        QCOMPARE(checkedDot(c), 0);
        QTRY_COMPARE(shownColour(c), kColours[0]);
        QVERIFY(c.changeTimer().isActive());

        const int order[] = {1, 2, 0};
        for (int step = 0; step < 3; ++step) {
            QTRY_COMPARE_WITH_TIMEOUT(c.currentIndex(), order[step], 20 * kInterval);
            QVERIFY2(notEarly(clock.elapsed(), step + 1), "changed before its time");
            QCOMPARE(checkedDot(c), order[step]);
            QTRY_COMPARE(shownColour(c), kColours[order[step]]);
        }
    }

    // A click on a dot shows its picture at once and restarts the cycle from the click.
    void dotClickRestartsCycle()
    {
        CarouselImageWindow c;
        fill(c, 3);
        c.refreshCarousel();
        QTest::qWait(kInterval / 2);
        QTest::mouseClick(c.dots().at(2), Qt::LeftButton);
        QElapsedTimer sinceClick;
        sinceClick.start();
        QCOMPARE(c.currentIndex(), 2);
        QCOMPARE(checkedDot(c), 2);
        QTRY_COMPARE(shownColour(c), kColours[2]);
        QTRY_COMPARE_WITH_TIMEOUT(c.currentIndex(), 0, 20 * kInterval);
        QVERIFY2(notEarly(sinceClick.elapsed(), 1), "the click did not restart the timer");

        // Render start: picture 0 at once and the timer restarted.
        QTRY_COMPARE_WITH_TIMEOUT(c.currentIndex(), 1, 20 * kInterval);
        QTest::qWait(kInterval * 2 / 3);
        c.onImageSwitchButtonClicked(0);
        sinceClick.restart();
        QCOMPARE(c.currentIndex(), 0);
        QCOMPARE(checkedDot(c), 0);
        QTRY_COMPARE_WITH_TIMEOUT(c.currentIndex(), 1, 20 * kInterval);
        QVERIFY2(notEarly(sinceClick.elapsed(), 1), "render start did not restart the timer");
    }

    // A press reports the picture on screen; a press on a dot is the dot's, not a selection.
    void pressReportsPictureOnScreen()
    {
        CarouselImageWindow c;
        fill(c, 3);
        c.refreshCarousel();
        QSignalSpy selected(&c, &CarouselImageWindow::SelectedImageChanged);
        c.onImageChangeTimeout();
        QTest::mouseClick(&c, Qt::LeftButton, {}, QPoint(100, 100));
        QTest::mouseClick(&c, Qt::RightButton, {}, QPoint(700, 20));
        QCOMPARE(selected.count(), 2);
        QCOMPARE(selected.at(0).at(0).toInt(), 1);
        QCOMPARE(selected.at(1).at(0).toInt(), 1);
        QTest::mouseClick(c.dots().at(0), Qt::LeftButton);
        QCOMPARE(selected.count(), 2);
    }

    void emptyCarousel()
    {
        CarouselImageWindow c;
        c.resize(800, 390);
        c.refreshCarousel();
        QVERIFY(c.dots().isEmpty());
        QVERIFY(!c.changeTimer().isActive());
        c.onImageSwitchButtonClicked(0);
        QCOMPARE(c.currentIndex(), -1);
        QVERIFY(c.changeTimer().isActive());
        c.onImageChangeTimeout(); // ticks do nothing
        c.onImageChangeTimeoutforClick();
        QCOMPARE(c.currentIndex(), -1);
        QSignalSpy selected(&c, &CarouselImageWindow::SelectedImageChanged);
        QTest::mouseClick(&c, Qt::LeftButton, {}, QPoint(50, 50));
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).toInt(), -1);
        c.grab(); // paints the placeholder (or nothing) without a picture
    }

    // One picture refreshed, a second appended later: one dot, nothing loaded; a click
    // advance shows nothing while dots and pictures differ, a tick only where a dot is.
    void pictureAfterRefresh()
    {
        CarouselImageWindow c;
        fill(c, 1);
        c.refreshCarousel();
        QTRY_COMPARE(shownColour(c), kColours[0]); // one picture: looked at at every paint
        QVERIFY(!c.changeTimer().isActive());
        c.appendImagePath(pictures.at(1));
        QCOMPARE(c.dots().size(), 1);
        QVERIFY(c.currentPicture().isNull());
        const QColor before = shownColour(c);
        QVERIFY(before != kColours[0] && before != kColours[1]);

        c.onImageChangeTimeoutforClick();
        QCOMPARE(c.currentIndex(), 1);
        QVERIFY(c.currentPicture().isNull());
        c.onImageChangeTimeout(); // back to 0, which has a dot
        QCOMPARE(c.currentIndex(), 0);
        QTRY_COMPARE(shownColour(c), kColours[0]);

        // A second refresh replaces the row of dots instead of adding another.
        c.refreshCarousel();
        QCOMPARE(c.dots().size(), 2);
        QCOMPARE(c.findChildren<QPushButton *>().size(), 2);
    }

    // A change that stops at a picture without a dot leaves the picture shown before on screen.
    void changeToPictureWithoutDotKeepsPicture()
    {
        CarouselImageWindow c;
        fill(c, 2);
        c.refreshCarousel();
        c.appendImagePath(pictures.at(2));
        c.onImageChangeTimeout();
        QCOMPARE(c.currentIndex(), 1);
        QTRY_COMPARE(shownColour(c), kColours[1]);
        c.onImageChangeTimeout(); // to 2, which has no dot
        QCOMPARE(c.currentIndex(), 2);
        QCOMPARE(checkedDot(c), 1);
        QVERIFY(c.pictureReady());
        QCOMPARE(shownColour(c), kColours[1]);
    }

    void missingFileDrawsNothing()
    {
        CarouselImageWindow c;
        c.resize(800, 390);
        c.appendImagePath(pictures.at(0));
        c.appendImagePath(QDir(dir.path()).filePath(QStringLiteral("gone.png")));
        c.refreshCarousel();
        c.onImageChangeTimeout();
        QCOMPARE(c.currentIndex(), 1);
        waitDecoded(c);
        QVERIFY(c.currentPicture().isNull());
        QVERIFY(shownColour(c) != kColours[0]);
    }

    // A picture wider or taller than the limit is drawn as missing, alone or in turn; one at
    // the limit is drawn. A small file can claim a size that takes gigabytes to decode.
    void oversizedPictureDrawsNothing_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("drawn");
        const int side = CarouselImageWindow::kMaxPictureSide;
        QTest::newRow("as wide as the limit") << QSize(side, 2) << true;
        QTest::newRow("as tall as the limit") << QSize(2, side) << true;
        QTest::newRow("wider than the limit") << QSize(side + 1, 2) << false;
        QTest::newRow("taller than the limit") << QSize(2, side + 1) << false;
    }

    void oversizedPictureDrawsNothing()
    {
        QFETCH(QSize, size);
        QFETCH(bool, drawn);
        QImage img(size, QImage::Format_RGB32);
        img.fill(kColours[1]);
        const QString path = QDir(dir.path()).filePath(QStringLiteral("%1x%2.png").arg(size.width()).arg(size.height()));
        QVERIFY(img.save(path));
        drawnAloneAndInTurn(path, drawn);
    }

    // Only PNG and JPEG pictures are drawn, told by their contents and not by their names, and
    // the size checked is the one the decoder meets: an icon's directory can claim 16 by 16
    // for a PNG inside of any size.
    void onlyPngAndJpegAreDrawn_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("drawn");
        const QByteArray png = encoded(QSize(16, 16), "PNG");
        QTest::newRow("PNG") << png << "a.png" << true;
        QTest::newRow("JPEG") << encoded(QSize(16, 16), "JPG") << "a.jpg" << true;
        QTest::newRow("PNG named .ico") << png << "a.ico" << true;
        QTest::newRow("icon of a small PNG") << iconAround(png) << "a.ico" << false;
        QTest::newRow("icon named .png") << iconAround(png) << "b.png" << false;
        QTest::newRow("icon claiming 16 for a PNG of 4097 x 2")
            << iconAround(encoded(QSize(CarouselImageWindow::kMaxPictureSide + 1, 2), "PNG")) << "c.ico" << false;
        QTest::newRow("icon claiming 16 for a PNG header of 16000 x 16000")
            << iconAround(pngClaiming(16000, 16000)) << "d.ico" << false;
        QTest::newRow("PNG header of 16000 x 16000") << pngClaiming(16000, 16000) << "e.png" << false;
        QTest::newRow("JPEG header of 20000 x 20000") << jpegClaiming(20000) << "f.jpg" << false;
        QTest::newRow("GIF") << gifPixel() << "g.gif" << false;
        QTest::newRow("BMP") << encoded(QSize(16, 16), "BMP") << "h.bmp" << false;
    }

    void onlyPngAndJpegAreDrawn()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(bool, drawn);
        QTemporaryDir folder;
        const QString path = QDir(folder.path()).filePath(name);
        writeFile(path, bytes);

        CarouselImageWindow c;
        c.resize(800, 390);
        c.appendImagePath(path);
        c.refreshCarousel();
        waitDecoded(c);
        QCOMPARE(near(shownColour(c), kColours[1]), drawn);
    }

    // A JPEG with more scans than a banner has is drawn as missing, alone or in turn, with one
    // log line however often it is painted: each scan costs the decoder a pass over the picture,
    // and thousands of them held the window's thread for minutes.
    void scanHeavyJpegDrawsNothing_data()
    {
        QTest::addColumn<int>("scans");
        QTest::addColumn<bool>("drawn");
        const int limit = CarouselImageWindow::kMaxJpegScans;
        QTest::newRow("as written by Qt") << 10 << true;
        QTest::newRow("as many as the limit") << limit << true;
        QTest::newRow("one more than the limit") << limit + 1 << false;
        QTest::newRow("24000") << 24000 << false;
    }

    void scanHeavyJpegDrawsNothing()
    {
        QFETCH(int, scans);
        QFETCH(bool, drawn);
        const QByteArray jpeg = bannerjpeg::progressiveJpeg(QSize(64, 32), kColours[1], scans);
        QCOMPARE(bannerjpeg::scanCount(jpeg), scans);
        QTemporaryDir folder;
        const QString path = QDir(folder.path()).filePath(QStringLiteral("scans.jpg"));
        writeFile(path, jpeg);
        g_warnings.clear();
        drawnAloneAndInTurn(path, drawn);
        QVERIFY(!QTest::currentTestFailed());

        const QString line = QStringLiteral("banner picture has more than %1 JPEG scans, not shown: \"%2\"")
                                 .arg(CarouselImageWindow::kMaxJpegScans)
                                 .arg(path);
        const QStringList expected = drawn ? QStringList() : QStringList{line, line}; // one per carousel
        QCOMPARE(g_warnings, expected);
    }

    // A picture is decoded once per version of its file, not at each paint, also when it is
    // large: a file changed behind the carousel's back under the same size and time is still
    // drawn as first read, and one given a new time is read again.
    void pictureDecodedOncePerVersion_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("banner") << QSize(800, 390);
        QTest::newRow("large") << QSize(CarouselImageWindow::kMaxPictureSide, 1024);
    }

    void pictureDecodedOncePerVersion()
    {
        QFETCH(QSize, size);
        QTemporaryDir folder;
        const QString path = QDir(folder.path()).filePath(QStringLiteral("once.png"));
        const QByteArray png = encoded(size, "PNG");
        writeFile(path, png);
        CarouselImageWindow c;
        c.resize(800, 390);
        c.appendImagePath(path);
        c.refreshCarousel();
        QTRY_COMPARE(shownColour(c), kColours[1]);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QDateTime written = file.fileTime(QFileDevice::FileModificationTime);
        QCOMPARE(file.write(QByteArray(png.size(), '\0')), qint64(png.size()));
        QVERIFY(file.setFileTime(written, QFileDevice::FileModificationTime));
        file.close();
        QCOMPARE(shownColour(c), kColours[1]);
        QCOMPARE(shownColour(c), kColours[1]);

        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(written.addSecs(1), QFileDevice::FileModificationTime));
        file.close();
        waitDecoded(c);
        QVERIFY(shownColour(c) != kColours[1]);
    }

    // A decode that does not end holds no paint and no change of the window's thread, first show
    // included: the carousel goes on changing with the placeholder on screen, the picture appears
    // once its decode ends, and each picture is decoded once however often it comes round.
    void slowDecodeHoldsNoPaintOrChange()
    {
        const DecodeGate gate;

        QTemporaryDir folder; // pictures no carousel has decoded yet
        const QColor colours[] = {kColours[0], kColours[2]};
        CarouselImageWindow c;
        c.resize(800, 390);
        for (int i = 0; i < 2; ++i) {
            QImage img(80, 39, QImage::Format_RGB32);
            img.fill(colours[i]);
            const QString path = QDir(folder.path()).filePath(QStringLiteral("slow%1.png").arg(i));
            QVERIFY(img.save(path));
            c.appendImagePath(path);
        }
        c.refreshCarousel();
        QVERIFY(shownColour(c) != colours[0]);
        QVERIFY(gate->entered.tryAcquire(1, 10000));
        QVERIFY(!c.pictureReady());

        c.onImageChangeTimeout();
        QCOMPARE(c.currentIndex(), 1);
        QCOMPARE(checkedDot(c), 1);
        QVERIFY(shownColour(c) != colours[1]);
        c.onImageSwitchButtonClicked(0);
        QCOMPARE(c.currentIndex(), 0);
        QCOMPARE(checkedDot(c), 0);
        QVERIFY(!c.pictureReady());

        gate->open.release(1000);
        QTRY_COMPARE(shownColour(c), colours[0]);
        c.onImageChangeTimeout();
        QTRY_COMPARE(shownColour(c), colours[1]);
        for (int change = 0; change < 4; ++change) {
            c.onImageChangeTimeout();
            QVERIFY(c.pictureReady());
            QCOMPARE(shownColour(c), colours[c.currentIndex()]);
        }
        QCOMPARE(gate->decodes.loadAcquire(), 2);
        QCOMPARE(gate->onWindowThread.loadAcquire(), 0);
    }

    // A picture is decoded at the size shown. A carousel resized while its picture is decoded
    // waits for the last size only, not for one decode per size it passed through.
    void resizedWhileDecodingDecodesLastSize()
    {
        const DecodeGate gate;
        QTemporaryDir folder;
        const QString path = QDir(folder.path()).filePath(QStringLiteral("resized.png"));
        QImage img(80, 39, QImage::Format_RGB32);
        img.fill(kColours[1]);
        QVERIFY(img.save(path));
        CarouselImageWindow c;
        c.resize(800, 390);
        c.appendImagePath(path);
        c.refreshCarousel();
        c.grab();
        QVERIFY(gate->entered.tryAcquire(1, 10000));
        for (int height = 380; height >= 340; height -= 10) {
            c.resize(800, height);
            c.grab();
        }
        gate->open.release(1000);
        QTRY_VERIFY(c.pictureReady());
        QCOMPARE(c.currentPicture().size(), QSize(800, 340));
        QCOMPARE(shownColour(c), kColours[1]);
        QCOMPARE(gate->decodes.loadAcquire(), 2);
    }
};

QTEST_MAIN(BannerCarouselTest)
#include "banner_carousel_test.moc"
