#pragma once

#include <QList>
#include <QPixmap>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QLayout;
class QPropertyAnimation;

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
    const QPixmap &currentPicture() const { return m_currentPicture; }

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
    void buildDotButtons();
    // Shared by the timer tick and the click advance; `needAllDots` is the click's rule.
    void advance(bool needAllDots);
    bool indexValid() const;
    // The picture at a path, or an empty one when it is missing, unreadable, of another format,
    // too large or too costly to decode; decoded once for each version of the file.
    QPixmap loadPicture(const QString &path);
    QPixmap decodePicture(const QString &path);
    // Whether the refusal of a picture is still to be logged: once per path.
    bool firstRefusal(const QString &path);

    QStringList m_imagePaths;
    QTimer m_changeTimer;
    int m_currentIndex = 0;
    QPixmap m_currentPicture;
    QPropertyAnimation *m_fade = nullptr;
    QList<QAbstractButton *> m_dots;
    QButtonGroup *m_dotGroup = nullptr;
    QLayout *m_dotRow = nullptr;
    QStringList m_refusedPaths; // not drawn, already logged
    QString m_decodedKey;       // path and version of the file last loaded
    QPixmap m_decodedPicture;   // and what it gave, empty when it was not drawn
};
