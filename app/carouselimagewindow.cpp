#include "carouselimagewindow.h"

#include "bannerfeed.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QPropertyAnimation>
#include <QPushButton>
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

CarouselImageWindow::~CarouselImageWindow() = default;

void CarouselImageWindow::appendImagePath(const QString &path)
{
    m_imagePaths.append(path);
}

QPixmap CarouselImageWindow::loadPicture(const QString &path)
{
    // A one-picture carousel loads its picture at every paint; the checks and the decoding run
    // once per version of the file (its path, size and time), which is all a paint looks at. The
    // picture last loaded is kept whatever its size; the pixmap cache, which holds only small
    // ones, keeps the others that a carousel cycles through or that a rebuilt carousel shows.
    const QFileInfo info(path);
    const QString key = QStringLiteral("quorvel_banner\n%1\n%2\n%3\n%4")
                            .arg(info.absoluteFilePath())
                            .arg(info.exists())
                            .arg(info.size())
                            .arg(info.lastModified().toMSecsSinceEpoch());
    if (key == m_decodedKey)
        return m_decodedPicture;
    QPixmap picture;
    if (!QPixmapCache::find(key, &picture)) {
        picture = decodePicture(path);
        if (!picture.isNull())
            QPixmapCache::insert(key, picture);
    }
    m_decodedKey = key;
    m_decodedPicture = picture;
    return picture;
}

QPixmap CarouselImageWindow::decodePicture(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QPixmap();
    // The feed serves PNG and JPEG pictures. The format is told by the first bytes, never by the
    // name, so that no other decoder is reached: an icon's directory, for one, may claim 16 by 16
    // for a PNG inside it of 16000 by 16000.
    const QByteArray format = bannerPictureFormat(file.peek(8));
    if (format.isEmpty()) {
        if (firstRefusal(path))
            qWarning() << "banner picture is not a PNG or JPEG picture, not shown:" << path;
        return QPixmap();
    }
    // Counted before the reader starts, which must find the file where it was left.
    if (format == "jpeg" && jpegScanCount(file, kMaxJpegScans) > kMaxJpegScans) {
        if (firstRefusal(path))
            qWarning() << "banner picture has more than" << kMaxJpegScans << "JPEG scans, not shown:" << path;
        return QPixmap();
    }
    // One reader for both steps: the size checked is that of the image read() then decodes.
    QImageReader reader(&file, format);
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    if (!size.isValid())
        return QPixmap();
    if (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide) {
        if (firstRefusal(path))
            qWarning() << "banner picture too large to show:" << path << size;
        return QPixmap();
    }
    return QPixmap::fromImage(reader.read());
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
            m_currentPicture = loadPicture(m_imagePaths.at(m_currentIndex));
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
    m_currentPicture = loadPicture(m_imagePaths.at(m_currentIndex));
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
    QPixmap picture;
    if (m_imagePaths.isEmpty())
        picture = QPixmap(QStringLiteral(":/Quorvel/Resources/PlanA_cn.png"));
    else if (m_imagePaths.size() == 1)
        picture = loadPicture(m_imagePaths.first());
    else
        picture = m_currentPicture;
    if (picture.isNull())
        return;
    painter.drawPixmap(area, picture.scaled(area.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
}
