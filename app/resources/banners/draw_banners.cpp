// Draws the built-in banner pictures and the carousel's dots at build time:
// draw_banners <output folder>.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QLinearGradient>
#include <QRadialGradient>
#include <QFont>

// Draws one 800×390 banner: a diagonal gradient from a to b, a motif on the right, then the title
// and a wrapped line on the left. motif 0 gives the frames, 1 the rings, and any other value the
// mosaic. Returns whether the PNG could be written.
static bool banner(const QString &file, QColor a, QColor b, const QString &title, const QString &line, int motif, const QString &family)
{
    // Opaque format, because the gradient covers every pixel.
    QImage img(800, 390, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 800, 390);
    g.setColorAt(0, a); g.setColorAt(1, b);
    p.fillRect(img.rect(), g);
    // The motif: a stack of frames (a burst), aperture rings, or a Bayer mosaic.
    p.setPen(Qt::NoPen);
    if (motif == 0) {
        // Six frames, each 22 px right of and 18 px below the last, drawn over it with more
        // opacity: alpha runs 26, 40, … 96. The last frame spans x 580–790 and y 160–310.
        for (int i = 0; i < 6; ++i) {
            QColor c(255, 255, 255, 26 + i * 14);
            p.setBrush(c);
            p.drawRoundedRect(QRectF(470 + i * 22, 70 + i * 18, 210, 150), 8, 8);
        }
    } else if (motif == 1) {
        // The radii are 170, 142, 114, 86, 58 and 30; the next step gives 2, which ends the loop.
        // Alpha is 40 + (170 − r)/2, so it runs from 40 on the outer ring to 110 on the inner one.
        // The centre's y of 195 is half the height.
        for (int r = 170; r > 20; r -= 28) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(255, 255, 255, 40 + (170 - r) / 2), 6));
            p.drawEllipse(QPointF(600, 195), r, r);
        }
        p.setPen(Qt::NoPen);
    } else {
        // The colour is chosen by row and column parity, (y%2)*2 + x%2: even/even is red, odd/odd
        // is blue and the two mixed cases are green. This repeats a 2×2 tile.
        const QColor cols[4] = {QColor(230, 80, 80, 120), QColor(90, 200, 110, 120), QColor(90, 200, 110, 120), QColor(80, 120, 230, 120)};
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                p.setBrush(cols[(y % 2) * 2 + (x % 2)]);
                // 26 px squares on a 30 px pitch leave 4 px gaps. Eight of them span x 470–706 and
                // y 75–311.
                p.drawRect(QRectF(470 + x * 30, 75 + y * 30, 26, 26));
            }
    }
    p.setPen(Qt::white);
    QFont f(family); f.setPixelSize(56); f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(56, 110, 420, 80), Qt::AlignLeft | Qt::AlignVCenter, title);
    QFont f2(family); f2.setPixelSize(22);
    p.setFont(f2);
    p.setPen(QColor(235, 235, 235));
    p.drawText(QRectF(58, 195, 400, 90), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, line);
    // Painting must end before the image is saved.
    p.end();
    return img.save(file);
}

static bool dot(const QString &file, bool on)
{
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, on ? 255 : 180), 1.5));
    p.setBrush(on ? QColor(255, 255, 255) : QColor(255, 255, 255, 50));
    p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    p.end();
    return img.save(file);
}

int main(int argc, char **argv)
{
    // Fonts and text drawing need a QGuiApplication.
    QGuiApplication app(argc, argv);
    // Exit code 2 means no output folder was given, which keeps it apart from 1 for a failed save.
    if (argc < 2)
        return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);
    // The &= still attempts every picture after a failure. The exit code is 1 if any save failed.
    bool ok = true;
    const QString zh = "WenQuanYi Micro Hei", en = "DejaVu Sans";
    ok &= banner(out + "/Zephon_default_cn_1.png", QColor(24, 40, 72), QColor(44, 94, 140), "Quorvel", QString::fromUtf8("连拍合成，一张更干净的 RAW"), 0, zh);
    ok &= banner(out + "/Zephon_default_cn_2.png", QColor(52, 30, 62), QColor(140, 70, 96), QString::fromUtf8("低噪点"), QString::fromUtf8("对齐每一帧，在频域中合并拜耳马赛克"), 1, zh);
    ok &= banner(out + "/Zephon_default_cn_3.png", QColor(22, 56, 48), QColor(48, 122, 96), "Zephon", QString::fromUtf8("了解 Zephon 相机"), 2, zh);
    ok &= banner(out + "/Zephon_default_en_1.png", QColor(24, 40, 72), QColor(44, 94, 140), "Quorvel", "Many frames in, one cleaner raw out", 0, en);
    ok &= banner(out + "/Zephon_default_en_2.png", QColor(52, 30, 62), QColor(140, 70, 96), "Less noise", "Every frame aligned and merged", 1, en);
    ok &= banner(out + "/Zephon_default_en_3.png", QColor(22, 56, 48), QColor(48, 122, 96), "Zephon", "Discover the Zephon camera", 2, en);
    // The carousel's idle dot and its selected dot.
    ok &= dot(out + "/dot_nor.png", false);
    ok &= dot(out + "/dot_pre.png", true);
    return ok ? 0 : 1;
}
