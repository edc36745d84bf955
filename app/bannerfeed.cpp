#include "bannerfeed.h"

#include "curlhttp.h"
#include "carouselimagewindow.h"
#include "downloadhelper.h"

#include <QBoxLayout>
#include <QCryptographicHash>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>

void initBannerResources()
{
    static const bool once = [] {
        Q_INIT_RESOURCE(banners);
        return true;
    }();
    Q_UNUSED(once);
}

namespace {

const char kGenerationProperty[] = "bannerGeneration";
const char kOversizeProperty[] = "bannerOversize";
const char kTimedOutProperty[] = "bannerTimedOut";

// Reads a JSON value as an integer the way the feed expects: a number that is not a whole
// number, or not a number at all, reads as 0.
int wholeNumber(const QJsonValue &value)
{
    return value.toInt(0);
}

QString settingString(const char *key, const char *fallback)
{
    const QString value = QSettings().value(QLatin1String(key)).toString();
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

} // namespace

bool isValidBannerMd5(const QString &md5)
{
    if (md5.size() != 32)
        return false;
    for (const QChar c : md5) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

QString bannerFileExtension(const QString &resourceUri)
{
    const int dot = resourceUri.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QString();
    const QString ext = resourceUri.mid(dot + 1);
    if (ext.isEmpty() || ext.size() > 5)
        return QString();
    for (const QChar c : ext) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')))
            return QString();
    }
    return QLatin1Char('.') + ext;
}

QList<BannerItem> parseBannerFeed(const QByteArray &text)
{
    QList<BannerItem> items;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || doc.isNull() || !doc.isObject())
        return items;
    const QJsonObject root = doc.object();

    const QJsonValue code = root.value(QLatin1String("code"));
    if (!code.isDouble())
        return items;
    qDebug() << "code : " << wholeNumber(code);
    if (wholeNumber(code) != 0)
        return items;

    if (!root.contains(QLatin1String("result")))
        return items;
    const QJsonObject result = root.value(QLatin1String("result")).toObject();
    if (wholeNumber(result.value(QLatin1String("count"))) <= 0)
        return items;
    const QJsonValue data = result.value(QLatin1String("data"));
    if (!data.isArray())
        return items;

    const QJsonArray elements = data.toArray();
    for (const QJsonValue &element : elements) {
        if (items.size() == kMaxBannerEntries) {
            qWarning() << "banner feed: only the first" << kMaxBannerEntries << "usable entries of"
                       << elements.size() << "are used";
            break;
        }
        const QJsonObject obj = element.toObject();
        BannerItem item;
        item.index = wholeNumber(obj.value(QLatin1String("index")));
        item.md5 = obj.value(QLatin1String("md5")).toString();
        item.name = obj.value(QLatin1String("name")).toString();
        item.resource_uri = obj.value(QLatin1String("resource_uri")).toString();
        item.redirect_url = obj.value(QLatin1String("redirect_url")).toString();
        qDebug() << "objmd5 : " << item.md5 << "   objname : " << item.name
                 << "   resource_uri : " << item.resource_uri
                 << "   redirect_url : " << item.redirect_url;
        if (!isValidBannerMd5(item.md5) || bannerFileExtension(item.resource_uri).isEmpty()) {
            qDebug() << "dropping banner entry that cannot name a cache file" << item.md5
                     << item.resource_uri;
            continue;
        }
        items.append(item);
    }
    return items;
}

QString bannerLanguageCode(int language)
{
    switch (language) {
    case 0: return QStringLiteral("ZH-CN");
    case 1: return QStringLiteral("EN-US");
    case 2: return QStringLiteral("JA-JP");
    default: return QString();
    }
}

QUrl bannerFeedUrl(const QString &base, int language)
{
    QString address = base;
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    address += QLatin1String("/advertisement/v1/project/1/list/");
    address += QLatin1String("?language=") + bannerLanguageCode(language);
    address += QLatin1String("&limit = 99");
    return QUrl(address, QUrl::TolerantMode);
}

QString bannerCacheFolder(const QString &base, int language)
{
    switch (language) {
    case 0: return QDir(base).filePath(QStringLiteral("ZH"));
    case 1: return QDir(base).filePath(QStringLiteral("EN"));
    case 2: return QDir(base).filePath(QStringLiteral("JP"));
    default: return base;
    }
}

QString bannerCacheFile(const QString &folder, const BannerItem &item)
{
    const QString ext = bannerFileExtension(item.resource_uri);
    if (!isValidBannerMd5(item.md5) || ext.isEmpty())
        return QString();
    return QDir(folder).filePath(item.md5 + ext);
}

bool ensureFolder(const QString &path)
{
    QDir dir(path);
    return dir.exists() || dir.mkpath(QStringLiteral("."));
}

QString getFileMD5(const QString &file)
{
    QFile f(file);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (f.open(QIODevice::ReadOnly))
        hash.addData(&f);
    return QString::fromLatin1(hash.result().toHex());
}

// ---------------------------------------------------------------------------------------

BannerFeed::BannerFeed(QWidget *window, QBoxLayout *layout, QNetworkAccessManager *manager,
                       QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_layout(layout)
    , m_feedManager(manager)
    , m_stallTimeoutMs(DownloadHelper::kStallTimeoutMs)
    , m_pictureTimeLimitMs(DownloadHelper::kTotalTimeoutMs)
    , m_feedTimeLimitMs(kFeedTimeLimitMs)
{
    initBannerResources();
    if (!m_feedManager) {
        m_feedManager = new CurlHttpManager(this);
        connect(m_feedManager, SIGNAL(finished(QNetworkReply *)), this, SLOT(finishedSlot(QNetworkReply *)));
    }
}

BannerFeed::~BannerFeed()
{
    // Nothing may run on after the window: waiting downloads never start, quitting a running
    // download's thread ends its event loop, and the helper, deleted on that thread as it
    // ends, drops its reply and discards the unfinished temporary file.
    m_waitingDownloads.clear();
    for (const QPointer<QThread> &thread : qAsConst(m_downloadThreads)) {
        if (thread)
            thread->quit();
    }
    for (const QPointer<QThread> &thread : qAsConst(m_downloadThreads)) {
        if (!thread)
            continue;
        thread->wait();
        delete thread;
    }
}

QString BannerFeed::dataLocation() const
{
    if (!m_dataLocation.isEmpty())
        return m_dataLocation;
    return QStandardPaths::writableLocation(QStandardPaths::DataLocation);
}

QUrl BannerFeed::feedUrl() const
{
    return bannerFeedUrl(settingString(kBannerFeedUrlKey, kDefaultBannerFeedUrl), m_language);
}

void BannerFeed::requestBannerFeed()
{
    // A new request belongs to a newly applied language: what was collected for the
    // previous one no longer counts.
    ++m_generation;
    bannerPicturePaths.clear();
    bannerSourceUrls.clear();
    QNetworkRequest request(feedUrl());
    request.setTransferTimeout(m_stallTimeoutMs);
    QNetworkReply *reply = m_feedManager->get(request);
    reply->setProperty(kGenerationProperty, m_generation);
    // The answer is read whole when it has ended: room for one byte past the limit, so that a
    // larger one shows, and no more.
    reply->setReadBufferSize(kMaxFeedBytes + 1);
    // An answer that grows past the limit is cut off while it arrives rather than held whole.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64 total) {
        if (received > kMaxFeedBytes || total > kMaxFeedBytes) {
            reply->setProperty(kOversizeProperty, true);
            reply->abort();
        }
    });
    // A feed that trickles in never stalls: the time limit ends it. The timer goes with the reply.
    auto *limit = new QTimer(reply);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, reply, [reply] {
        reply->setProperty(kTimedOutProperty, true);
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, limit, &QTimer::stop);
    limit->start(m_feedTimeLimitMs);
}

void BannerFeed::createCarousel(QWidget *parent)
{
    m_carousel = new CarouselImageWindow(parent);
    // Not shown until placed: an unplaced carousel must not appear over the window.
    m_carousel->hide();
    connect(m_carousel, SIGNAL(SelectedImageChanged(int)), this, SLOT(SelectChanged(int)));
    m_carouselPlaced = false;
    m_carouselRebuilt = false;
    emit carouselChanged(m_carousel);
}

void BannerFeed::finishedSlot(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply->property(kGenerationProperty).toULongLong() != m_generation) {
        qDebug() << "dropping a banner feed answer of an earlier language";
        return;
    }

    QSettings settings;
    const QString stored = settings.value(QLatin1String(kNetValueKey)).toString();
    const QString folder = bannerCacheFolder(dataLocation(), m_language);
    createCarousel(m_window);

    // Read one byte past the limit, so that a larger answer shows without being held whole.
    const QByteArray bytes =
        reply->error() == QNetworkReply::NoError ? reply->read(kMaxFeedBytes + 1) : QByteArray();
    if (reply->property(kOversizeProperty).toBool() || bytes.size() > kMaxFeedBytes) {
        qWarning() << "banner feed answer larger than" << kMaxFeedBytes << "bytes, not used";
        loadCachedFeed(folder);
        return;
    }
    if (reply->property(kTimedOutProperty).toBool()) {
        qWarning() << "banner feed not finished within" << m_feedTimeLimitMs << "ms, given up";
        loadCachedFeed(folder);
        return;
    }
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        // Neither limit above aborted it: the stall timeout did.
        qWarning() << "banner feed stalled for" << m_stallTimeoutMs << "ms, given up";
        loadCachedFeed(folder);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qDebug() << "banner feed failed:" << reply->errorString();
        loadCachedFeed(folder);
        return;
    }

    freshBanners = parseBannerFeed(bytes);
    ensureFolder(folder);

    m_bannerMode = BannerMode::Fresh;
    if (!stored.isEmpty()) {
        cachedBanners = parseBannerFeed(stored.toUtf8());
        settings.setValue(QLatin1String(kNetValueKey), QString::fromUtf8(bytes));
        for (int i = freshBanners.size() - 1; i >= 0; --i) {
            const BannerItem item = freshBanners.at(i);
            bool eligible = false;
            for (const BannerItem &cached : qAsConst(cachedBanners))
                eligible = eligible || sameMd5(cached.md5, item.md5);
            const QString path = bannerCacheFile(folder, item);
            if (!useCachedPicture(item.resource_uri, path, freshBanners, i, eligible))
                startPictureDownload(item, path);
        }
        if (freshBanners.isEmpty())
            defaultCarouseImage();
    } else {
        checkCachedPictures(folder);
        if (freshBanners.isEmpty())
            defaultCarouseImage();
        else
            settings.setValue(QLatin1String(kNetValueKey), QString::fromUtf8(bytes));
    }
}

bool BannerFeed::useCachedPicture(const QString &source, const QString &path,
                                  QList<BannerItem> list, int position, bool eligible)
{
    if (!eligible || path.isEmpty() || position < 0 || position >= list.size())
        return false;
    // A file that a download is still writing is not looked at; the entry waits for it.
    if (m_inFlight.contains(path))
        return false;
    if (!QFileInfo::exists(path))
        return false;
    if (sameMd5(getFileMD5(path), list.at(position).md5)) {
        addImage(source, path);
        return true;
    }
    QFile::remove(path);
    return false;
}

void BannerFeed::loadCachedFeed(const QString &folder)
{
    cachedBanners = parseBannerFeed(QSettings().value(QLatin1String(kNetValueKey)).toString().toUtf8());
    for (int i = cachedBanners.size() - 1; i >= 0; --i) {
        const BannerItem item = cachedBanners.at(i);
        const QString path = bannerCacheFile(folder, item);
        m_bannerMode = BannerMode::Cached;
        if (!useCachedPicture(item.resource_uri, path, cachedBanners, i, true))
            cachedBanners.removeAt(i);
    }
    if (cachedBanners.isEmpty()) {
        defaultCarouseImage();
    } else {
        m_bannerMode = BannerMode::Cached;
        rebuildIfComplete();
    }
}

void BannerFeed::checkCachedPictures(const QString &folder)
{
    for (int i = freshBanners.size() - 1; i >= 0; --i) {
        const BannerItem item = freshBanners.at(i);
        const QString path = bannerCacheFile(folder, item);
        if (m_inFlight.contains(path) || !QFileInfo::exists(path)) {
            startPictureDownload(item, path);
        } else if (sameMd5(getFileMD5(path), item.md5)) {
            addImage(item.resource_uri, path);
        } else {
            freshBanners.removeAt(i);
            QFile::remove(path);
        }
    }
    rebuildIfComplete();
}

void BannerFeed::rebuildIfComplete()
{
    // An entry dropped after the pictures behind it had arrived leaves the counts equal
    // without a picture arriving to notice it: the valid pictures would otherwise stay in an
    // unordered carousel that shows nothing once it holds two.
    if (!m_carouselRebuilt && !bannerPicturePaths.isEmpty())
        checkRebuild();
}

void BannerFeed::startPictureDownload(const BannerItem &item, const QString &path)
{
    // One target file has at most one download at a time; a second entry naming the same
    // file waits for the first download and is counted when it ends.
    const bool running = m_inFlight.contains(path);
    m_inFlight[path].append(Waiter{m_generation, item.resource_uri, item.md5});
    if (running)
        return;
    m_waitingDownloads.append(path);
    startWaitingDownloads();
}

void BannerFeed::startWaitingDownloads()
{
    while (m_downloadsRunning < kMaxParallelDownloads && !m_waitingDownloads.isEmpty()) {
        const QString path = m_waitingDownloads.takeFirst();
        const QList<Waiter> waiters = m_inFlight.value(path);
        auto current = std::find_if(waiters.begin(), waiters.end(),
                                    [this](const Waiter &w) { return w.generation == m_generation; });
        if (current == waiters.end()) {
            // Only entries of a language left behind wait for it: not worth a download.
            for (const Waiter &w : waiters)
                qDebug() << "dropping a banner picture of an earlier language" << w.source;
            m_inFlight.remove(path);
            continue;
        }
        launchDownload(path, *current);
    }
}

void BannerFeed::launchDownload(const QString &path, const Waiter &waiter)
{
    const QUrl source(waiter.source, QUrl::TolerantMode);
    auto *helper = new DownloadHelper;
    helper->setPicturePath(path);
    helper->setSourceUrl(source);
    helper->setExpectedMd5(waiter.md5);
    helper->setStallTimeout(m_stallTimeoutMs);
    helper->setTotalTimeout(m_pictureTimeLimitMs);
    auto *thread = new QThread(this);
    thread->setObjectName(QStringLiteral("banner download"));
    helper->moveToThread(thread);
    connect(thread, SIGNAL(started()), helper, SLOT(doWork()));
    connect(helper, SIGNAL(downfinished()), thread, SLOT(quit()));
    // Emitted on the ending thread itself, which then deletes the helper there, also when the
    // download is cut short by the feed's destruction.
    connect(thread, SIGNAL(finished()), helper, SLOT(deleteLater()));
    connect(thread, SIGNAL(finished()), thread, SLOT(deleteLater()));
    m_downloadThreads.removeAll(QPointer<QThread>());
    m_downloadThreads.append(thread);
    connect(helper, &DownloadHelper::downloadvalue, this,
            [this, path](const QString &, const QString &) { onDownloadEnded(path); },
            Qt::QueuedConnection);
    // The slot is freed once the thread has ended, after the picture has been handled: no more
    // than kMaxParallelDownloads threads ever run.
    connect(thread, &QThread::finished, this, [this] {
        --m_downloadsRunning;
        startWaitingDownloads();
    }, Qt::QueuedConnection);
    ++m_downloadsRunning;
    thread->start(QThread::InheritPriority);
}

void BannerFeed::onDownloadEnded(const QString &path)
{
    const QList<Waiter> waiters = m_inFlight.take(path);
    // The helper only moves a verified file into place; checked again here because the
    // carousel must never show a picture that does not match its entry.
    const QString md5 = QFileInfo::exists(path) ? getFileMD5(path) : QString();
    for (const Waiter &w : waiters) {
        if (w.generation != m_generation) {
            qDebug() << "dropping a banner picture of an earlier language" << w.source;
            continue;
        }
        if (!md5.isEmpty() && sameMd5(md5, w.md5))
            addImage(w.source, path);
        else
            pictureFailed(w.source, path);
    }
}

void BannerFeed::pictureFailed(const QString &source, const QString &path)
{
    // The entry leaves the list, so the carousel's positions keep matching the list's and
    // the rebuild still happens once every other picture is in.
    for (int i = 0; i < freshBanners.size(); ++i) {
        const BannerItem &item = freshBanners.at(i);
        if (item.resource_uri == source
            && QFileInfo(path).fileName() == item.md5 + bannerFileExtension(item.resource_uri)) {
            freshBanners.removeAt(i);
            break;
        }
    }
    if (m_bannerMode != BannerMode::Fresh)
        return;
    if (freshBanners.isEmpty())
        defaultCarouseImage();
    else
        checkRebuild();
}

void BannerFeed::addImage(QString souracepath, QString imagevalue)
{
    bannerPicturePaths.append(imagevalue);
    bannerSourceUrls.append(souracepath);
    if (m_carousel)
        m_carousel->appendImagePath(imagevalue);
    if (!m_carouselPlaced) {
        m_carouselPlaced = true;
        placeCarousel();
    }
    checkRebuild();
}

void BannerFeed::checkRebuild()
{
    if (m_bannerMode == BannerMode::Fresh && bannerPicturePaths.size() == freshBanners.size())
        rebuildCarousel(freshBanners);
    else if (m_bannerMode == BannerMode::Cached && bannerPicturePaths.size() == cachedBanners.size())
        rebuildCarousel(cachedBanners);
}

void BannerFeed::rebuildCarousel(QList<BannerItem> list)
{
    delete m_carousel;
    m_carousel = nullptr;
    createCarousel(nullptr);
    for (const BannerItem &item : qAsConst(list)) {
        for (int j = 0; j < bannerSourceUrls.size(); ++j) {
            if (item.resource_uri == bannerSourceUrls.at(j))
                m_carousel->appendImagePath(bannerPicturePaths.at(j));
        }
    }
    m_carouselRebuilt = true;
    placeCarousel();
}

void BannerFeed::defaultCarouseImage()
{
    m_bannerMode = BannerMode::Builtin;
    const QString lang = m_language == 0 ? QStringLiteral("cn") : QStringLiteral("en");
    if (m_carousel && (m_language == 0 || m_language == 1)) {
        for (int i = 1; i <= 3; ++i)
            m_carousel->appendImagePath(
                QStringLiteral(":/Quorvel/Resources/Zephon_default_%1_%2.png").arg(lang).arg(i));
    }

    // The camera's overview pages live on the maker's web site, in its language.
    auto cameraPage = [this](const QString &language) {
        if (m_home.isEmpty())
            return QString();
        QUrl page = m_home.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
        page.setPath(QLatin1Char('/') + language + QStringLiteral("/zephon"));
        page.setQuery(QStringLiteral("referer=quorvel"));
        return page.toString();
    };
    QString first, third;
    if (m_language == 0) {
        first = m_home.toString();
        third = cameraPage(QStringLiteral("zh"));
    } else if (m_language == 1) {
        first = m_social.toString();
        third = cameraPage(QStringLiteral("en"));
    }
    defaultBanners.clear();
    for (int i = 0; i < 3; ++i) {
        BannerItem item;
        item.index = i;
        item.redirect_url = i == 0 ? first : i == 2 ? third : QString();
        defaultBanners.append(item);
    }
    placeCarousel();
}

void BannerFeed::SelectChanged(int value)
{
    const QList<BannerItem> *list = nullptr;
    switch (m_bannerMode) {
    case BannerMode::Builtin: list = &defaultBanners; break;
    case BannerMode::Cached: list = &cachedBanners; break;
    case BannerMode::Fresh: list = &freshBanners; break;
    default: return;
    }
    if (value < 0 || value >= list->size())
        return;
    const QString link = list->at(value).redirect_url;
    if (link.trimmed().isEmpty())
        return;
    const QUrl url(link, QUrl::TolerantMode);
    // Links come from the feed: only web addresses go to the browser.
    if (!DownloadHelper::isFetchableUrl(url)) {
        qDebug() << "refused to open banner link" << link;
        return;
    }
    QDesktopServices::openUrl(url);
}

void BannerFeed::clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            if (widget != m_carousel)
                delete widget;
        } else if (QLayout *nested = item->layout()) {
            clearLayout(nested);
        }
        delete item;
    }
}

void BannerFeed::placeCarousel()
{
    if (!m_carousel)
        return;
    m_carousel->refreshCarousel();
    if (!m_layout)
        return;
    clearLayout(m_layout);
    m_layout->addWidget(m_carousel);
    m_carousel->show();
}
