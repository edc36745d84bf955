#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

class CarouselImageWindow;
class QBoxLayout;
class QLayout;
class QNetworkAccessManager;
class QNetworkReply;
class QThread;
class QWidget;

// One entry of the banner feed.
struct BannerItem
{
    int index = 0;
    QString md5;          // the picture's MD5, lower-case hex; also the cache file's base name
    QString name;         // display name, for the debug output only
    QString resource_uri; // where the picture is fetched from; its extension names the cache file
    QString redirect_url; // opened when the banner is clicked; blank means no link
};

// Which list the shown pictures belong to.
struct BannerMode
{
    enum : int { Builtin = 0, Cached = 1, Fresh = 2 };
};

// Settings key of the last feed answer that arrived without a network error.
inline constexpr char kNetValueKey[] = "NetValue";
// Settings key of the feed service's scheme and host (a base URL).
inline constexpr char kBannerFeedUrlKey[] = "banner_feed_url";
inline constexpr char kDefaultBannerFeedUrl[] = "http://banners.quorvel.example";

// Entries of one feed answer that are used, the first ones in feed order: the request asks
// the service for this many, and each one costs a download and a cache file.
inline constexpr int kMaxBannerEntries = 99;

// The feed's text as entries; an unusable text gives an empty list. Entries whose "md5" is
// not 32 hexadecimal digits or whose address does not end in a short extension are dropped:
// both name a file in the cache folder. At most kMaxBannerEntries entries are returned.
QList<BannerItem> parseBannerFeed(const QByteArray &text);

bool isValidBannerMd5(const QString &md5);
// "." and 1 to 5 ASCII letters or digits taken from the address's last ".", or empty.
QString bannerFileExtension(const QString &resourceUri);

// The language's request code, "ZH-CN", "EN-US", "JA-JP" or empty.
QString bannerLanguageCode(int language);
// The feed request for a language, under a base URL such as "http://host".
QUrl bannerFeedUrl(const QString &base, int language);
// The language's cache folder under a base folder (ZH, EN, JP; the base itself otherwise).
QString bannerCacheFolder(const QString &base, int language);
// The entry's cache file in a folder, or empty when the entry cannot name a safe file.
QString bannerCacheFile(const QString &folder, const BannerItem &item);
// True when the folder exists or could be made.
bool ensureFolder(const QString &path);
// Lower-case hex MD5 of a file's contents; a file that cannot be read hashes as empty input.
QString getFileMD5(const QString &file);

// Registers the built-in banner and dot pictures (a static library's resources).
void initBannerResources();

// The main window's banners: asks the feed service for the banners of the interface
// language, keeps their pictures in a cache folder per language, downloads what is missing,
// falls back to the stored answer and then to the built-in pictures, and shows them in a
// carousel in the progress page's layout.
class BannerFeed : public QObject
{
    Q_OBJECT

public:
    // A feed answer larger than this is neither parsed nor stored: it is treated as a failed
    // request. 99 entries take some 50 KB.
    static constexpr qint64 kMaxFeedBytes = 1024 * 1024;
    // The feed request is given up when not in whole after this long, also while bytes still
    // trickle in. An answer of 99 entries, some 50 KB, arrives in it over 4 kbit/s, and one of
    // the size limit over 70 kbit/s.
    static constexpr int kFeedTimeLimitMs = 120000;
    // Picture downloads that run at one time, each on its thread; the others wait their turn.
    static constexpr int kMaxParallelDownloads = 4;

    // `window` parents each new carousel; `layout` is where carousels are placed. Answers
    // come through `manager` when given (its owner hands them to finishedSlot), else
    // through a manager of its own.
    BannerFeed(QWidget *window, QBoxLayout *layout, QNetworkAccessManager *manager = nullptr,
               QObject *parent = nullptr);
    ~BannerFeed() override;

    void setLanguage(int language) { m_language = language; }
    int language() const { return m_language; }
    // Folder under which the per-language cache folders live; the per-user data location
    // by default.
    void setDataLocation(const QString &path) { m_dataLocation = path; }
    // The maker's home page (its host also serves the camera's pages) and its group page on
    // a social network: the links of the built-in pictures.
    void setMakerLinks(const QUrl &home, const QUrl &social)
    {
        m_home = home;
        m_social = social;
    }
    QString dataLocation() const;
    // Milliseconds without a received byte after which the feed request or a picture download
    // is given up; 30 s unless a test shortens it.
    void setStallTimeout(int ms) { m_stallTimeoutMs = ms; }
    // Milliseconds after which a picture download is given up however it goes; two minutes
    // unless a test shortens it.
    void setPictureTimeLimit(int ms) { m_pictureTimeLimitMs = ms; }
    // Milliseconds after which the feed request is given up however it goes; kFeedTimeLimitMs
    // unless a test shortens it.
    void setFeedTimeLimit(int ms) { m_feedTimeLimitMs = ms; }

    QUrl feedUrl() const;
    QNetworkAccessManager *feedManager() const { return m_feedManager; }

    // Sends the feed request for the current language. Answers and pictures of an earlier
    // request that arrive later are dropped.
    void requestBannerFeed();

    CarouselImageWindow *carousel() const { return m_carousel; }
    int bannerMode() const { return m_bannerMode; }
    QList<BannerItem> cachedBanners;
    QList<BannerItem> freshBanners;
    QList<BannerItem> defaultBanners;
    QStringList bannerPicturePaths;
    QStringList bannerSourceUrls;
    // Downloads not yet ended, by target file, the waiting ones included.
    int downloadsInFlight() const { return m_inFlight.size(); }
    // Downloads whose thread runs.
    int downloadsRunning() const { return m_downloadsRunning; }

signals:
    // A new carousel became the current one.
    void carouselChanged(CarouselImageWindow *carousel);

public slots:
    void finishedSlot(QNetworkReply *reply);
    void addImage(QString souracepath, QString imagevalue);
    void defaultCarouseImage();
    void SelectChanged(int value);

private:
    struct Waiter
    {
        quint64 generation;
        QString source;
        QString md5;
    };

    bool useCachedPicture(const QString &source, const QString &path, QList<BannerItem> list,
                          int position, bool eligible);
    void loadCachedFeed(const QString &folder);
    void checkCachedPictures(const QString &folder);
    void startPictureDownload(const BannerItem &item, const QString &path);
    void startWaitingDownloads();
    void launchDownload(const QString &path, const Waiter &waiter);
    void onDownloadEnded(const QString &path);
    void pictureFailed(const QString &source, const QString &path);
    void rebuildCarousel(QList<BannerItem> list);
    void createCarousel(QWidget *parent);
    void placeCarousel();
    void clearLayout(QLayout *layout);
    void checkRebuild();
    void rebuildIfComplete();

    QWidget *m_window;
    QPointer<QBoxLayout> m_layout;
    QNetworkAccessManager *m_feedManager;
    CarouselImageWindow *m_carousel = nullptr;
    bool m_carouselPlaced = false;
    bool m_carouselRebuilt = false;
    int m_bannerMode = BannerMode::Builtin;
    int m_language = 0;
    quint64 m_generation = 0;
    QString m_dataLocation;
    QUrl m_home;
    QUrl m_social;
    QHash<QString, QList<Waiter>> m_inFlight;
    // Target files whose download waits for a free slot, in the order they were asked for.
    QStringList m_waitingDownloads;
    int m_downloadsRunning = 0;
    int m_stallTimeoutMs;
    int m_pictureTimeLimitMs;
    int m_feedTimeLimitMs;
    // Threads of the downloads started; each deletes itself once ended.
    QList<QPointer<QThread>> m_downloadThreads;
};
