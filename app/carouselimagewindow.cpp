#include "carouselimagewindow.h"

#include "bannerfeed.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCache>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

namespace {
int g_changeIntervalMs = 5000;

QByteArray bannerPictureFormat(const QByteArray &head)
{
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return QByteArrayLiteral("png");
    if (head.startsWith("\xff\xd8\xff"))
        return QByteArrayLiteral("jpeg");
    return QByteArray();
}

// The start-of-scan markers (0xFF 0xDA) in the rest of the file, counted up to `limit` + 1; the
// file is left where it was. Entropy-coded data never holds the pair, since a 0xFF there is
// always followed by 0x00 or a marker, so the decoder meets no scan that is not counted; a
// thumbnail in the metadata may add one or two.
int jpegScanCount(QIODevice &file, int limit)
{
    const qint64 start = file.pos();
    int scans = 0;
    bool afterFF = false;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    qint64 got = 0;
    while (scans <= limit && (got = file.read(chunk.data(), chunk.size())) > 0) {
        for (qint64 i = 0; i < got; ++i) {
            const auto byte = uchar(chunk.at(int(i)));
            if (afterFF && byte == 0xDA)
                ++scans;
            afterFF = byte == 0xFF;
        }
    }
    file.seek(start);
    return scans;
}

// What a carousel without a picture to draw shows.
void drawPlaceholder(QPainter &painter, const QRect &area)
{
    const QPixmap placeholder(QStringLiteral(":/Quorvel/Resources/PlanA_cn.png"));
    if (!placeholder.isNull())
        painter.drawPixmap(area, placeholder.scaled(area.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

// `text` as QDebug wrote it, without the blank it leaves after the last item.
BannerPicture refused(QString text)
{
    if (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    BannerPicture picture;
    picture.refusal = std::move(text);
    return picture;
}

// A version of a file: a picture is decoded again only when its path, size or time changes.
QString fileVersion(const QString &path)
{
    const QFileInfo info(path);
    return QStringLiteral("%1\n%2\n%3\n%4")
        .arg(info.absoluteFilePath())
        .arg(info.exists())
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch());
}

QString pictureKey(const QString &version, const QSize &size)
{
    return QStringLiteral("%1\n%2x%3").arg(version).arg(size.width()).arg(size.height());
}

} // namespace

// The decoded banner pictures of the process, shared by its carousels (a rebuilt carousel shows
// the pictures of the one it replaces), and the one thread that decodes them. Lives on the
// window's thread; only the decoding runs on the other.
class BannerPictureStore : public QObject
{
public:
    static BannerPictureStore *instance()
    {
        if (!s_instance)
            s_instance = new BannerPictureStore(QCoreApplication::instance());
        return s_instance;
    }
    static BannerPictureStore *existing() { return s_instance; }

    ~BannerPictureStore() override
    {
        // A decode that is running ends first; what it hands over is dropped with this object.
        m_pool.waitForDone();
    }

    const BannerPicture *find(const QString &key) const { return m_cache.object(key); }

    void request(CarouselImageWindow *carousel, const QString &key, const QString &path, const QSize &size)
    {
        if (m_cache.contains(key) || key == m_running)
            return;
        // A carousel that now wants another version or size of a path no longer wants the one it
        // asked for before: a window dragged taller queues no decode for every height it passed.
        for (int i = m_queue.size() - 1; i >= 0; --i) {
            Request &queued = m_queue[i];
            if (queued.key == key) {
                if (!queued.carousels.contains(carousel))
                    queued.carousels.append(carousel);
                return;
            }
            if (queued.path == path) {
                queued.carousels.removeAll(carousel);
                if (queued.carousels.isEmpty())
                    m_queue.removeAt(i);
            }
        }
        m_queue.append(Request{key, path, size, {carousel}});
        startNext();
    }

    void addCarousel(CarouselImageWindow *carousel) { m_carousels.append(carousel); }

    void removeCarousel(CarouselImageWindow *carousel)
    {
        m_carousels.removeAll(carousel);
        for (int i = m_queue.size() - 1; i >= 0; --i) {
            m_queue[i].carousels.removeAll(carousel);
            if (m_queue[i].carousels.isEmpty())
                m_queue.removeAt(i);
        }
    }

    CarouselImageWindow::PictureDecoder decoder;

private:
    explicit BannerPictureStore(QObject *parent)
        : QObject(parent)
    {
        // One picture at a time: the decoding never takes more than one processor from a render,
        // and never holds more than one full-size picture.
        m_pool.setMaxThreadCount(1);
    }

    void startNext()
    {
        if (!m_running.isEmpty() || m_queue.isEmpty())
            return;
        const Request next = m_queue.takeFirst();
        m_running = next.key;
        const CarouselImageWindow::PictureDecoder decode =
            decoder ? decoder : CarouselImageWindow::PictureDecoder(&CarouselImageWindow::decodePicture);
        m_pool.start(QRunnable::create([this, next, decode] {
            const BannerPicture picture = decode(next.path, next.size);
            QMetaObject::invokeMethod(this, [this, key = next.key, picture] { finished(key, picture); },
                                      Qt::QueuedConnection);
        }));
    }

    void finished(const QString &key, const BannerPicture &picture)
    {
        m_running.clear();
        // Kept by the size drawn, in KiB; a picture larger than the whole store is kept only by
        // the carousels that show it.
        const int cost = qMax(1, int(picture.image.sizeInBytes() / 1024));
        m_cache.insert(key, new BannerPicture(picture), cost);
        const QList<CarouselImageWindow *> carousels = m_carousels;
        for (CarouselImageWindow *carousel : carousels)
            carousel->pictureDecoded(key, picture);
        startNext();
    }

    struct Request
    {
        QString key;
        QString path;
        QSize size;
        QList<CarouselImageWindow *> carousels; // those still waiting for it
    };

    static QPointer<BannerPictureStore> s_instance;
    // 64 MiB: some fifty banners at 800 by 390, more than a feed shows in a cycle.
    QCache<QString, BannerPicture> m_cache{64 * 1024};
    QList<Request> m_queue;
    QString m_running;
    QList<CarouselImageWindow *> m_carousels;
    QThreadPool m_pool;
};

QPointer<BannerPictureStore> BannerPictureStore::s_instance;

namespace {
const char kDotStyle[] =
    "QPushButton{background-color:transparent; border-image:url(:/Quorvel/Resources/dot_nor.png);}"
    "                                "
    "QPushButton:checked{border-image:url(:/Quorvel/Resources/dot_pre.png);}";
} // namespace

void CarouselImageWindow::setChangeInterval(int ms)
{
    g_changeIntervalMs = ms;
}

int CarouselImageWindow::changeInterval()
{
    return g_changeIntervalMs;
}

CarouselImageWindow::CarouselImageWindow(QWidget *parent)
    : QWidget(parent)
{
    initBannerResources();
    BannerPictureStore::instance()->addCarousel(this);
    setProperty("ImageOpacity", 1.0);

    m_fade = new QPropertyAnimation(this, "ImageOpacity", this);
    m_fade->setDuration(500);
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    connect(m_fade, SIGNAL(valueChanged(const QVariant &)), this, SLOT(update()));

    connect(&m_changeTimer, SIGNAL(timeout()), this, SLOT(onImageChangeTimeout()));

    setFixedWidth(800);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setCursor(Qt::PointingHandCursor);
}

CarouselImageWindow::~CarouselImageWindow()
{
    if (BannerPictureStore *store = BannerPictureStore::existing())
        store->removeCarousel(this);
}

void CarouselImageWindow::appendImagePath(const QString &path)
{
    m_imagePaths.append(path);
}

BannerPicture CarouselImageWindow::decodePicture(const QString &path, const QSize &size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return BannerPicture();
    // The feed serves PNG and JPEG pictures. The format is told by the first bytes, never by the
    // name, so that no other decoder is reached: an icon's directory, for one, may claim 16 by 16
    // for a PNG inside it of 16000 by 16000.
    const QByteArray format = bannerPictureFormat(file.peek(8));
    QString text;
    if (format.isEmpty()) {
        QDebug(&text) << "banner picture is not a PNG or JPEG picture, not shown:" << path;
        return refused(text);
    }
    // Counted before the reader starts, which must find the file where it was left.
    if (format == "jpeg" && jpegScanCount(file, kMaxJpegScans) > kMaxJpegScans) {
        QDebug(&text) << "banner picture has more than" << kMaxJpegScans << "JPEG scans, not shown:" << path;
        return refused(text);
    }
    // One reader for both steps: the size checked is that of the image read() then decodes.
    QImageReader reader(&file, format);
    reader.setAutoDetectImageFormat(false);
    const QSize full = reader.size();
    if (!full.isValid())
        return BannerPicture();
    if (full.width() > kMaxPictureSide || full.height() > kMaxPictureSide) {
        QDebug(&text) << "banner picture too large to show:" << path << full;
        return refused(text);
    }
    QImage image = reader.read();
    if (image.isNull())
        return BannerPicture();
    // In the form the window draws, scaled as a paint scaled it: ignoring the aspect ratio, fast.
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                          : QImage::Format_RGB32);
    BannerPicture picture;
    picture.image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return picture;
}

void CarouselImageWindow::setPictureDecoder(PictureDecoder decoder)
{
    BannerPictureStore::instance()->decoder = std::move(decoder);
}

QString CarouselImageWindow::wantedPath() const
{
    return m_imagePaths.size() == 1 ? m_imagePaths.first() : m_currentPath;
}

QString CarouselImageWindow::wantedVersion() const
{
    // One picture is looked at again at every paint, so that a file replaced under it shows.
    if (m_imagePaths.size() == 1)
        return fileVersion(m_imagePaths.first());
    return m_currentVersion;
}

void CarouselImageWindow::loadCurrent()
{
    m_currentPath = m_imagePaths.at(m_currentIndex);
    m_currentVersion = fileVersion(m_currentPath);
}

const BannerPicture *CarouselImageWindow::decoded(const QString &key) const
{
    if (key == m_heldKey)
        return &m_held;
    return BannerPictureStore::instance()->find(key);
}

QImage CarouselImageWindow::currentPicture() const
{
    const QString version = wantedVersion();
    if (version.isEmpty())
        return QImage();
    const BannerPicture *picture = decoded(pictureKey(version, size()));
    return picture ? picture->image : QImage();
}

bool CarouselImageWindow::pictureReady() const
{
    const QString version = wantedVersion();
    return m_imagePaths.isEmpty() || version.isEmpty() || decoded(pictureKey(version, size()));
}

void CarouselImageWindow::pictureDecoded(const QString &key, const BannerPicture &picture)
{
    if (key != m_pendingKey)
        return;
    m_pendingKey.clear();
    m_heldKey = key;
    m_held = picture;
    update();
}

void CarouselImageWindow::prefetchNext(const QSize &size)
{
    if (m_imagePaths.size() < 2 || m_prefetchedFor == m_currentIndex)
        return;
    m_prefetchedFor = m_currentIndex;
    const int next = (m_currentIndex + 1) % m_imagePaths.size();
    if (next >= m_dots.size())
        return;
    const QString &path = m_imagePaths.at(next);
    BannerPictureStore::instance()->request(this, pictureKey(fileVersion(path), size), path, size);
}

bool CarouselImageWindow::firstRefusal(const QString &path)
{
    if (m_refusedPaths.contains(path))
        return false;
    m_refusedPaths.append(path);
    return true;
}

bool CarouselImageWindow::indexValid() const
{
    return m_currentIndex >= 0 && m_currentIndex < m_imagePaths.size()
           && m_currentIndex < m_dots.size();
}

void CarouselImageWindow::buildDotButtons()
{
    // A second refresh (a picture that arrived after a rebuild) replaces the earlier row
    // rather than stacking a new one under it.
    qDeleteAll(m_dots);
    delete m_dotGroup;
    delete m_dotRow;
    m_dotRow = nullptr;

    m_dotGroup = new QButtonGroup(this);
    auto *row = new QHBoxLayout;
    row->addStretch();
    m_dots.clear();
    for (int i = 0; i < m_imagePaths.size(); ++i) {
        auto *dot = new QPushButton(this);
        dot->setFixedSize(13, 13);
        dot->setCheckable(true);
        dot->setStyleSheet(QString::fromLatin1(kDotStyle));
        m_dotGroup->addButton(dot, i);
        m_dots.append(dot);
        row->addWidget(dot);
    }
    row->addStretch();
    row->setSpacing(10);
    row->setContentsMargins(0, 0, 0, 0);

    connect(m_dotGroup, SIGNAL(buttonClicked(int)), this, SLOT(onImageSwitchButtonClicked(int)));

    auto *column = qobject_cast<QVBoxLayout *>(layout());
    if (!column) {
        column = new QVBoxLayout(this);
        column->addStretch();
        column->setContentsMargins(0, 0, 0, 10);
    }
    column->addLayout(row);
    m_dotRow = row;
}

void CarouselImageWindow::refreshCarousel()
{
    buildDotButtons();
    if (m_imagePaths.size() == 1) {
        if (indexValid())
            m_dots.at(m_currentIndex)->setChecked(true);
    } else if (m_imagePaths.size() >= 2) {
        if (indexValid()) {
            m_dots.at(m_currentIndex)->setChecked(true);
            loadCurrent();
        }
        m_changeTimer.start(g_changeIntervalMs);
        update();
    }
}

void CarouselImageWindow::advance(bool needAllDots)
{
    if (m_imagePaths.isEmpty())
        return;
    m_currentIndex = (m_currentIndex + 1) % m_imagePaths.size();
    if (needAllDots ? m_dots.size() != m_imagePaths.size() : m_currentIndex >= m_dots.size())
        return;
    if (!indexValid())
        return;
    // Only the version is taken here; the picture is decoded off the window's thread when it is
    // to be drawn, and usually was already, while the one before it was shown.
    loadCurrent();
    m_dots.at(m_currentIndex)->setChecked(true);
    m_fade->stop();
    m_fade->start();
}

void CarouselImageWindow::onImageChangeTimeout()
{
    advance(false);
}

void CarouselImageWindow::onImageChangeTimeoutforClick()
{
    advance(true);
}

void CarouselImageWindow::onImageSwitchButtonClicked(int buttonId)
{
    m_currentIndex = buttonId == 0 ? m_imagePaths.size() - 1 : buttonId - 1;
    onImageChangeTimeoutforClick();
    m_changeTimer.start(g_changeIntervalMs);
    update();
}

void CarouselImageWindow::mousePressEvent(QMouseEvent *event)
{
    emit SelectedImageChanged(m_currentIndex);
    event->accept();
}

void CarouselImageWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = rect();
    if (m_imagePaths.isEmpty()) {
        drawPlaceholder(painter, area);
        return;
    }
    const QString version = wantedVersion();
    if (version.isEmpty() || area.isEmpty())
        return;
    const QString key = pictureKey(version, area.size());
    if (const BannerPicture *picture = decoded(key)) {
        if (key != m_heldKey) {
            m_heldKey = key;
            m_held = *picture;
        }
        if (!m_held.refusal.isEmpty() && firstRefusal(wantedPath()))
            qWarning().noquote() << m_held.refusal;
        m_shown = m_held.image;
        m_hasShown = true;
        if (!m_shown.isNull())
            painter.drawImage(area, m_shown);
        prefetchNext(area.size());
        return;
    }
    // Not decoded yet: what was on screen stays there (the placeholder before the first picture)
    // until the decode hands the picture over.
    if (key != m_pendingKey) {
        m_pendingKey = key;
        BannerPictureStore::instance()->request(this, key, wantedPath(), area.size());
    }
    if (!m_hasShown)
        drawPlaceholder(painter, area);
    else if (!m_shown.isNull())
        painter.drawImage(area, m_shown);
}
