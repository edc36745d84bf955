#pragma once

#include <QImage>
#include <QList>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QButtonGroup;
class QLayout;
class QPropertyAnimation;

// A banner picture as drawn: decoded and scaled to the size shown, or null when its file is
// missing, unreadable or refused. `refusal` is the warning a refused picture logs.
struct BannerPicture
{
    QImage image;
    QString refusal;
};

// A frameless 800-pixel-wide strip that shows banner pictures one at a time, moves on to
// the next one every few seconds, carries a row of dots to pick a picture, and reports a
// press with the position of the picture on screen.
class CarouselImageWindow : public QWidget
{
    Q_OBJECT

public:
    explicit CarouselImageWindow(QWidget *parent = nullptr);
    ~CarouselImageWindow() override;

    // Appends a picture (a resource or file path). Builds no dot and asks for no repaint.
    void appendImagePath(const QString &path);
    // Builds the dots for the present pictures and shows the picture at the current index.
    void refreshCarousel();

    // Time between two automatic changes; 5000 ms unless a test shortens it.
    static void setChangeInterval(int ms);
    static int changeInterval();

    QStringList imagePaths() const { return m_imagePaths; }
    int currentIndex() const { return m_currentIndex; }
    QList<QAbstractButton *> dots() const { return m_dots; }
    const QTimer &changeTimer() const { return m_changeTimer; }
    // The picture to draw at the current index, at the carousel's size: null while it is still
    // being decoded, when none has been loaded, and when its file is missing or refused.
    QImage currentPicture() const;
    // Whether what the carousel is to draw is known: the current picture has been decoded, or
    // there is none to decode.
    bool pictureReady() const;

    // Turns a file into the picture drawn at a size. Runs on a thread of its own, never on the
    // window's: a picture inside every limit can still take more than a second to decode.
    using PictureDecoder = std::function<BannerPicture(const QString &path, const QSize &size)>;
    // The real decoder: the checks below, then the picture scaled to `size` as drawn.
    static BannerPicture decodePicture(const QString &path, const QSize &size);
    // Replaces the decoder (tests); an empty function restores the real one. Pictures decoded
    // before are kept.
    static void setPictureDecoder(PictureDecoder decoder);

    // Widest and tallest picture drawn. A banner is 800 by 390; a small compressed file can
    // claim a size whose decoding takes gigabytes, so a larger one is drawn as missing. Only
    // PNG and JPEG pictures are drawn, told by their contents.
    static constexpr int kMaxPictureSide = 4096;
    // Most scans a JPEG picture may have. The decoder passes over the whole picture at every scan
    // of a progressive JPEG and the format sets no limit, so a file of under a megabyte can hold
    // it for minutes. A banner has a handful (a progressive libjpeg file has ten); one with more
    // is drawn as missing.
    static constexpr int kMaxJpegScans = 64;

signals:
    void SelectedImageChanged(int index);

public slots:
    void onImageChangeTimeout();
    void onImageChangeTimeoutforClick();
    void onImageSwitchButtonClicked(int buttonId);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    friend class BannerPictureStore;

    void buildDotButtons();
    // Shared by the timer tick and the click advance; `needAllDots` is the click's rule.
    void advance(bool needAllDots);
    bool indexValid() const;
    // The file to draw now and its version (path, size, time); an empty version when none is.
    QString wantedPath() const;
    QString wantedVersion() const;
    // Makes the picture at the current index the one drawn; it stays that until the next load.
    void loadCurrent();
    // The decoded picture of a version at a size, when it is there.
    const BannerPicture *decoded(const QString &key) const;
    // A decode this carousel asked for has ended.
    void pictureDecoded(const QString &key, const BannerPicture &picture);
    // Asks for the picture after the current one, so that the next change finds it decoded.
    void prefetchNext(const QSize &size);
    // Whether the refusal of a picture is still to be logged: once per path.
    bool firstRefusal(const QString &path);

    QStringList m_imagePaths;
    QTimer m_changeTimer;
    int m_currentIndex = 0;
    // With two or more pictures, the picture drawn and its version, taken at each change; empty
    // until one has been loaded.
    QString m_currentPath;
    QString m_currentVersion;
    QPropertyAnimation *m_fade = nullptr;
    QList<QAbstractButton *> m_dots;
    QButtonGroup *m_dotGroup = nullptr;
    QLayout *m_dotRow = nullptr;
    QStringList m_refusedPaths; // not drawn, already logged
    QString m_heldKey;          // version and size of the picture last drawn or decoded for it
    BannerPicture m_held;       // kept here as well, whatever the shared store keeps
    QString m_pendingKey;       // asked for and not decoded yet
    QImage m_shown;             // what was drawn last, drawn on while the next is decoded
    bool m_hasShown = false;
    int m_prefetchedFor = -1;   // the index whose next picture was asked for
};
