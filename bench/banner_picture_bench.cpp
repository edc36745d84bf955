// What a banner picture costs the window's thread, as the processor time of that thread. Needs
// no display: without QT_QPA_PLATFORM it draws off screen.
//
//   banner_picture_bench scans [SCANS [SIDE]]         a carousel of one progressive JPEG of SIDE
//       by SIDE pixels (4096) with SCANS scans (24000), refreshed and painted once, and the time
//       until its picture has been decoded;
//   banner_picture_bench paint [WIDTH HEIGHT [PAINTS]] a carousel of one ordinary JPEG of WIDTH by
//       HEIGHT pixels (800 by 390), refreshed and painted, then painted PAINTS times (1000) once
//       its picture has been decoded;
//   banner_picture_bench carousel [SIDE [SCANS [SECONDS]]] a shown carousel of two progressive
//       arithmetic-coded JPEGs of SIDE by SIDE pixels (4096) with SCANS scans (64) each, changing
//       every 5 s for SECONDS (30): the longest time the window's thread did not get to its
//       events, how often that passed 200 ms, and the processor time of that thread and of the
//       process.

#include "carouselimagewindow.h"
#include "banner_jpeg.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <jpeglib.h>

namespace {

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A progressive, arithmetic-coded JPEG of `side` by `side` pixels with `scans` scans (at least 4,
// at most 64): the DC of all components, one AC scan of each chroma component, and the luma's AC
// coefficients split over the rest. The colour is `colour` with noise, so that the file has the
// size of a photograph rather than of a flat area.
QByteArray arithmeticJpeg(int side, const QColor &colour, int scans, quint32 seed)
{
    if (scans < 4 || scans > 64)
        return QByteArray();
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(side);
    cinfo.image_height = JDIMENSION(side);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    cinfo.arith_code = TRUE;

    std::vector<jpeg_scan_info> script;
    const auto add = [&script](int comps, int c0, int ss, int se) {
        jpeg_scan_info scan{};
        scan.comps_in_scan = comps;
        for (int i = 0; i < comps; ++i)
            scan.component_index[i] = c0 + i;
        scan.Ss = ss;
        scan.Se = se;
        script.push_back(scan);
    };
    add(3, 0, 0, 0);
    add(1, 1, 1, 63);
    add(1, 2, 1, 63);
    const int lumaScans = scans - 3;
    for (int i = 0, from = 1; i < lumaScans; ++i) {
        const int to = i == lumaScans - 1 ? 63 : from + (63 - from + 1) / (lumaScans - i) - 1;
        add(1, 0, from, to);
        from = to + 1;
    }
    cinfo.scan_info = script.data();
    cinfo.num_scans = int(script.size());

    jpeg_start_compress(&cinfo, TRUE);
    QRandomGenerator random(seed);
    std::vector<unsigned char> row(size_t(side) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < side; ++x) {
            const int noise = int(random.bounded(36)) - 18;
            row[size_t(x) * 3 + 0] = uchar(qBound(0, colour.red() + noise, 255));
            row[size_t(x) * 3 + 1] = uchar(qBound(0, colour.green() + noise, 255));
            row[size_t(x) * 3 + 2] = uchar(qBound(0, colour.blue() + noise, 255));
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    const QByteArray bytes(reinterpret_cast<const char *>(out), int(size));
    std::free(out);
    return bytes;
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
// thread's processor time for the refresh and first paint, the time until the picture has been
// decoded (off the window's thread), and the thread's time per later paint.
void paintAlone(const char *what, const QString &path, qint64 bytes, int paints)
{
    CarouselImageWindow carousel;
    carousel.resize(800, 390);
    carousel.appendImagePath(path);
    QPixmap target(carousel.size());
    QElapsedTimer clock;
    clock.start();
    double start = threadCpuMs();
    carousel.refreshCarousel();
    carousel.render(&target);
    const double first = threadCpuMs() - start;
    while (!carousel.pictureReady() && clock.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    const qint64 decoded = clock.elapsed();
    carousel.render(&target);
    start = threadCpuMs();
    for (int i = 0; i < paints; ++i)
        carousel.render(&target);
    const double each = paints > 0 ? (threadCpuMs() - start) / paints : 0.0;
    const bool drawn = target.toImage().pixelColor(400, 130) != carousel.palette().window().color();
    std::printf("%-34s %9lld bytes  first paint %7.1f ms  decoded after %6lld ms  then %7.3f ms a paint  drawn: %s\n",
                what, static_cast<long long>(bytes), first, static_cast<long long>(decoded), each, drawn ? "yes" : "no");
}

// A shown carousel of two pictures, changing every 5 s for `seconds`: a timer that asks for the
// window's thread every 5 ms measures how long it waited at most. The first show is included.
void showCarousel(const QStringList &paths, qint64 bytes, int seconds)
{
    CarouselImageWindow carousel;
    carousel.resize(800, 390);
    for (const QString &path : paths)
        carousel.appendImagePath(path);
    QElapsedTimer clock;
    clock.start();
    const double threadStart = threadCpuMs();
    const double processStart = processCpuMs();
    qint64 last = 0;
    qint64 longest = 0;
    int over200 = 0;
    int changes = 0;
    int index = carousel.currentIndex();
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const qint64 gap = now - last;
        last = now;
        longest = qMax(longest, gap);
        if (gap > 200)
            ++over200;
        if (carousel.currentIndex() != index) {
            index = carousel.currentIndex();
            ++changes;
        }
        if (now >= seconds * 1000LL)
            QCoreApplication::quit();
    });
    beat.start(5);
    carousel.refreshCarousel();
    carousel.show();
    QCoreApplication::exec();
    const double threadMs = threadCpuMs() - threadStart;
    const double processMs = processCpuMs() - processStart;
    QPixmap target(carousel.size());
    carousel.render(&target);
    const bool drawn = target.toImage().pixelColor(400, 130) != carousel.palette().window().color();
    std::printf("%d pictures of %lld bytes each, %d s: longest wait of the window's thread %lld ms, %d waits over "
                "200 ms, %d changes; processor time %.0f ms on the window's thread, %.0f ms in all; drawn: %s\n",
                int(paths.size()), static_cast<long long>(bytes), seconds, static_cast<long long>(longest), over200,
                changes, threadMs, processMs, drawn ? "yes" : "no");
}

} // namespace

int main(int argc, char **argv)
{
    // A benchmark of the window's thread needs no screen to show on.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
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
    } else if (mode == "carousel") {
        const int side = number(2, 4096);
        const int arithmeticScans = number(3, 64);
        QStringList paths;
        qint64 bytes = 0;
        const QColor colours[] = {QColor(30, 200, 30), QColor(200, 30, 30)};
        for (int i = 0; i < 2; ++i) {
            const QByteArray picture = arithmeticJpeg(side, colours[i], arithmeticScans, quint32(i + 1));
            if (picture.isEmpty())
                return 1;
            bytes = picture.size();
            paths << writePicture(dir, QStringLiteral("picture%1.jpg").arg(i), picture);
        }
        showCarousel(paths, bytes, number(4, 30));
        return 0;
    } else {
        std::fprintf(stderr, "usage: banner_picture_bench scans [SCANS [SIDE]] | paint [WIDTH HEIGHT [PAINTS]] | "
                             "carousel [SIDE [SCANS [SECONDS]]]\n");
        return 2;
    }
    const QByteArray jpeg = bannerjpeg::progressiveJpeg(size, colour, scans);
    if (jpeg.isEmpty())
        return 1;
    const QString what = QStringLiteral("%1 x %2 JPEG of %3 scans").arg(size.width()).arg(size.height()).arg(scans);
    paintAlone(what.toUtf8().constData(), writePicture(dir, QStringLiteral("picture.jpg"), jpeg), jpeg.size(), paints);
    return 0;
}
