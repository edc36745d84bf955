// What a banner picture costs the window's thread, as the processor time of that thread. Run
// with QT_QPA_PLATFORM=offscreen.
//
//   banner_picture_bench scans [SCANS [SIDE]]         a carousel of one progressive JPEG of SIDE
//       by SIDE pixels (4096) with SCANS scans (24000), refreshed and painted once;
//   banner_picture_bench paint [WIDTH HEIGHT [PAINTS]] a carousel of one ordinary JPEG of WIDTH by
//       HEIGHT pixels (800 by 390), refreshed and painted, then painted PAINTS times (1000).

#include "carouselimagewindow.h"
#include "banner_jpeg.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

QString writePicture(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(dir.path()).filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        std::exit(1);
    return path;
}

// Paints a carousel of the one picture at `path` `paints` times after its refresh; prints the
// thread's processor time for the refresh and first paint, and per later paint.
void paintAlone(const char *what, const QString &path, qint64 bytes, int paints)
{
    CarouselImageWindow carousel;
    carousel.resize(800, 390);
    carousel.appendImagePath(path);
    QPixmap target(carousel.size());
    double start = threadCpuMs();
    carousel.refreshCarousel();
    carousel.render(&target);
    const double first = threadCpuMs() - start;
    start = threadCpuMs();
    for (int i = 0; i < paints; ++i)
        carousel.render(&target);
    const double each = paints > 0 ? (threadCpuMs() - start) / paints : 0.0;
    const bool drawn = target.toImage().pixelColor(400, 130) != carousel.palette().window().color();
    std::printf("%-34s %9lld bytes  first paint %9.1f ms  then %7.3f ms a paint  drawn: %s\n", what,
                static_cast<long long>(bytes), first, each, drawn ? "yes" : "no");
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("scans");
    const auto number = [argc, argv](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
    QTemporaryDir dir;
    const QColor colour(30, 200, 30);
    QSize size;
    int scans = 10;
    int paints = 0;
    if (mode == "scans") {
        scans = number(2, 24000);
        size = QSize(number(3, 4096), number(3, 4096));
    } else if (mode == "paint") {
        size = QSize(number(2, 800), number(3, 390));
        paints = number(4, 1000);
    } else {
        std::fprintf(stderr, "usage: banner_picture_bench scans [SCANS [SIDE]] | paint [WIDTH HEIGHT [PAINTS]]\n");
        return 2;
    }
    const QByteArray jpeg = bannerjpeg::progressiveJpeg(size, colour, scans);
    if (jpeg.isEmpty())
        return 1;
    const QString what = QStringLiteral("%1 x %2 JPEG of %3 scans").arg(size.width()).arg(size.height()).arg(scans);
    paintAlone(what.toUtf8().constData(), writePicture(dir, QStringLiteral("picture.jpg"), jpeg), jpeg.size(), paints);
    return 0;
}
