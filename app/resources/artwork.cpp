// Draws the program's pictures at build time: icons in the dark style of the window, the
// empty-list pictures and the default banners. Usage: quorvel_artwork <output folder>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

// Set once by main from the first argument; save writes every picture into it.
QString outDir;
// Counts pictures that could not be written; main returns 1 when any failed.
int failures = 0;

// Drawing is done on a canvas `scale` times larger than the logical size, then saved at that
// size: border images are stretched to their widgets, so the extra pixels keep edges clean.
void save(const QString& name, int width, int height, const std::function<void(QPainter&, QRectF)>& draw,
          const QColor& background = Qt::transparent, int scale = 2)
{
    // A 24x24 icon at the default scale of 2 is drawn on 48x48 pixels; the painter's scale lets
    // the drawing code keep using logical coordinates.
    QImage image(width * scale, height * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    {
        // The painter lives in its own scope, so drawing is finished before the image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        painter.scale(scale, scale);
        draw(painter, QRectF(0, 0, width, height));
    }
    const QString path = QDir(outDir).filePath(name);
    // The file name picks the format: .jpg is flattened to opaque RGB32 and saved at quality 92,
    // and anything else is saved as PNG with alpha.
    const bool jpeg = name.endsWith(".jpg");
    if (!(jpeg ? image.convertToFormat(QImage::Format_RGB32).save(path, "JPG", 92) : image.save(path, "PNG"))) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++failures;
    }
}

// One look of a button: a file-name suffix and a stroke color.
struct State
{
    const char* suffix;
    QColor color;
};

// Three states give each icon three files, e.g. home_nor.png, home_hov.png and home_pre.png.
const State buttonStates[] = {
    {"_nor", QColor("#a0a0a0")},
    {"_hov", QColor("#dad8ae")},
    {"_pre", QColor("#6e6e6e")},
};

// Round caps and joins keep the ends of thin strokes soft.
QPen strokePen(const QColor& color, qreal width)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Sets a pixel size rather than a point size, so text size does not depend on the build machine's
// screen. The sans-serif hint picks a fallback when the named family is missing.
QFont uiFont(qreal pixels, int weight = QFont::Normal)
{
    QFont font("WenQuanYi Micro Hei");
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(qRound(pixels));
    font.setWeight(weight);
    return font;
}

// The line is placed as a fraction of the rect, so it follows any icon size.
void drawMinimize(QPainter& p, QRectF r, const QColor& c)
{
    p.setPen(strokePen(c, 1.6));
    p.drawLine(QPointF(r.width() * 0.3, r.height() * 0.55), QPointF(r.width() * 0.7, r.height() * 0.55));
}

void drawClose(QPainter& p, QRectF r, const QColor& c)
{
    p.setPen(strokePen(c, 1.6));
    const qreal a = 0.33;
    const qreal b = 0.67;
    p.drawLine(QPointF(r.width() * a, r.height() * a), QPointF(r.width() * b, r.height() * b));
    p.drawLine(QPointF(r.width() * b, r.height() * a), QPointF(r.width() * a, r.height() * b));
}

// Draws in fixed coordinates for the 24-unit icon canvas and ignores the rect, as the facebook,
// wechat, weibo and folder icons do.
void drawHome(QPainter& p, QRectF, const QColor& c)
{
    p.setPen(strokePen(c, 1.6));
    p.setBrush(Qt::NoBrush);
    QPainterPath roof;
    roof.moveTo(4, 12);
    roof.lineTo(12, 5);
    roof.lineTo(20, 12);
    p.drawPath(roof);
    p.drawPolyline(QPolygonF() << QPointF(6.5, 10.5) << QPointF(6.5, 19) << QPointF(17.5, 19) << QPointF(17.5, 10.5));
    p.drawRect(QRectF(10.5, 13.5, 3, 5.5));
}

void drawFacebook(QPainter& p, QRectF, const QColor& c)
{
    p.setPen(strokePen(c, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(4, 4, 16, 16), 3, 3);
    QPainterPath f;
    f.moveTo(15.5, 8);
    f.lineTo(14, 8);
    f.cubicTo(12.5, 8, 12, 8.8, 12, 10);
    f.lineTo(12, 20);
    p.drawPath(f);
    p.drawLine(QPointF(10, 12.5), QPointF(15, 12.5));
}

void drawWechat(QPainter& p, QRectF, const QColor& c)
{
    p.setPen(strokePen(c, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(3, 5, 12, 9.5));
    p.drawEllipse(QRectF(10, 10, 11, 8.5));
    p.setBrush(c);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(7, 9.5), 0.9, 0.9);
    p.drawEllipse(QPointF(11, 9.5), 0.9, 0.9);
    p.drawEllipse(QPointF(13.5, 14.2), 0.8, 0.8);
    p.drawEllipse(QPointF(17.3, 14.2), 0.8, 0.8);
}

void drawWeibo(QPainter& p, QRectF, const QColor& c)
{
    p.setPen(strokePen(c, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(4, 8, 14, 10));
    p.drawEllipse(QRectF(8.5, 11.5, 4.5, 3.5));
    p.drawArc(QRectF(13, 3, 8, 8), 0 * 16, 90 * 16);
    p.drawArc(QRectF(14.5, 4.5, 5, 5), 0 * 16, 90 * 16);
}

void drawFolder(QPainter& p, QRectF, const QColor& c)
{
    p.setPen(strokePen(c, 1.4));
    p.setBrush(Qt::NoBrush);
    QPainterPath folder;
    folder.moveTo(2.5, 5);
    folder.lineTo(7.5, 5);
    folder.lineTo(9, 6.8);
    folder.lineTo(17.5, 6.8);
    folder.lineTo(17.5, 15.5);
    folder.lineTo(2.5, 15.5);
    folder.closeSubpath();
    p.drawPath(folder);
    p.drawLine(QPointF(2.5, 9), QPointF(17.5, 9));
}

// Down gives a wide triangle pointing down; otherwise a narrower one pointing right. Both are
// filled pale grey with no outline.
void drawTriangle(QPainter& p, QRectF r, bool down)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#c8c8c8"));
    QPolygonF shape;
    if (down)
        shape << QPointF(r.width() * 0.2, r.height() * 0.35) << QPointF(r.width() * 0.8, r.height() * 0.35)
              << QPointF(r.width() * 0.5, r.height() * 0.7);
    else
        shape << QPointF(r.width() * 0.35, r.height() * 0.2) << QPointF(r.width() * 0.7, r.height() * 0.5)
              << QPointF(r.width() * 0.35, r.height() * 0.8);
    p.drawPolygon(shape);
}

// A burst of frames sliding into one: the program's mark.
void drawMark(QPainter& p, QRectF r)
{
    // Scales the 56-unit design to the target rect, e.g. a width of 120 gives s of about 2.14.
    // save and restore keep this transform from reaching later drawing.
    const qreal s = r.width() / 56.0;
    p.save();
    p.translate(r.topLeft());
    p.scale(s, s);
    const QColor frames[] = {QColor(90, 90, 90), QColor(120, 120, 118), QColor(160, 158, 140)};
    // Three frames step up and right by 5 units, darkest at the back, before the gold frame is
    // drawn in front.
    for (int i = 0; i < 3; ++i) {
        p.setPen(QPen(QColor(30, 30, 30), 1));
        p.setBrush(frames[i]);
        p.drawRoundedRect(QRectF(6 + i * 5, 16 - i * 5, 30, 24), 3, 3);
    }
    QLinearGradient gold(QPointF(21, 6), QPointF(51, 36));
    gold.setColorAt(0, QColor("#f1e6b2"));
    gold.setColorAt(1, QColor("#c8a951"));
    p.setPen(QPen(QColor(40, 36, 24), 1));
    p.setBrush(gold);
    p.drawRoundedRect(QRectF(21, 6, 30, 24), 3, 3);
    p.setPen(strokePen(QColor(45, 45, 45), 2.2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(36, 18), 6.5, 6.5);
    p.drawLine(QPointF(39.5, 21.5), QPointF(43.5, 25.5));
    p.restore();
}

void drawEmptyPage(QPainter& p, QRectF r, bool chinese)
{
    p.fillRect(r, QColor("#2a2b2b"));
    // The mark is centered across the picture and ends at its vertical center; the title starts 20
    // units below that center.
    const QRectF mark(r.center().x() - 60, r.center().y() - 120, 120, 120);
    p.setOpacity(0.9);
    drawMark(p, mark);
    p.setOpacity(1);
    p.setPen(QColor("#d9cbca"));
    p.setFont(uiFont(chinese ? 20 : 19));
    const QRectF title(0, r.center().y() + 20, r.width(), 34);
    p.drawText(title, Qt::AlignCenter,
               chinese ? QString::fromUtf8("添加连拍的 RAW 文件，开始合成") : "Add the raw files of a burst to begin");
    p.setPen(QColor("#8a8a8a"));
    p.setFont(uiFont(13));
    const QRectF hint(0, title.bottom() + 10, r.width(), 24);
    p.drawText(hint, Qt::AlignCenter,
               chinese ? QString::fromUtf8("点击“添加”，或把文件拖到这里。每个任务最多 16 个文件。")
                       : "Click Add, or drop the files here. Up to 16 files in each task.");
    QPen dash(QColor("#4a4a4a"), 1.5, Qt::DashLine);
    p.setPen(dash);
    p.setBrush(Qt::NoBrush);
    // A dashed rounded border, inset 40 from the sides and 36 from the top and bottom.
    p.drawRoundedRect(r.adjusted(40, 36, -40, -36), 8, 8);
}

void drawPseudoCode(QPainter& p, QRectF r)
{
    // A decorative square pattern for the share popup (not an encoded code).
    p.fillRect(r, Qt::white);
    const int cells = 25;
    const qreal cell = (r.width() - 20) / cells;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 30));
    // A fixed seed makes the pattern the same on every build.
    quint32 seed = 0x51ed270bu;
    for (int y = 0; y < cells; ++y) {
        for (int x = 0; x < cells; ++x) {
            // A linear congruential step; bit 28 of the new state decides whether the cell is
            // filled.
            seed = seed * 1664525u + 1013904223u;
            // Cells in the three 8x8 corner areas stay blank for the corner squares drawn
            // afterwards.
            const bool finder = (x < 8 && y < 8) || (x >= cells - 8 && y < 8) || (x < 8 && y >= cells - 8);
            if (!finder && (seed >> 28) & 1)
                p.drawRect(QRectF(10 + x * cell, 10 + y * cell, cell, cell));
        }
    }
    const QPointF corners[] = {QPointF(0, 0), QPointF(cells - 7, 0), QPointF(0, cells - 7)};
    for (const QPointF& corner : corners) {
        // Each corner is three nested squares of 7, 5 and 3 cells, dark, light and dark.
        const QRectF outer(10 + corner.x() * cell, 10 + corner.y() * cell, 7 * cell, 7 * cell);
        p.setBrush(QColor(30, 30, 30));
        p.drawRect(outer);
        p.setBrush(Qt::white);
        p.drawRect(outer.adjusted(cell, cell, -cell, -cell));
        p.setBrush(QColor(30, 30, 30));
        p.drawRect(outer.adjusted(2 * cell, 2 * cell, -2 * cell, -2 * cell));
    }
}

} // namespace

int main(int argc, char** argv)
{
    // QPainter needs a QGuiApplication to use fonts and draw text.
    QGuiApplication app(argc, argv);
    // Exit code 2 means the argument is missing, 1 means a picture failed, and 0 means success.
    if (argc < 2) {
        std::fprintf(stderr, "usage: quorvel_artwork <output folder>\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    // mkpath also creates any missing parent folders.
    QDir().mkpath(outDir);

    using Icon = void (*)(QPainter&, QRectF, const QColor&);
    const struct
    {
        const char* name;
        Icon draw;
    } icons[] = {{"minimize", drawMinimize}, {"delete", drawClose}, {"home", drawHome},
                 {"facebook", drawFacebook}, {"wechat", drawWechat}, {"webo", drawWeibo}};
    // Six icons in three states give 18 PNG files of 24x24.
    for (const auto& icon : icons) {
        for (const State& state : buttonStates) {
            save(QString(icon.name) + state.suffix + ".png", 24, 24,
                 [&](QPainter& p, QRectF r) { icon.draw(p, r, state.color); });
        }
    }

    const struct
    {
        const char* name;
        QColor color;
    } folders[] = {{"btn_documentpath.png", QColor("#a0a0a0")},
                   {"documentpath_hov.png", QColor("#dad8ae")},
                   {"documentpath_pre.png", QColor("#6e6e6e")},
                   {"documentpath_una.png", QColor("#3f3f3f")}};
    // Four 20x20 folder icons that differ only in stroke color.
    for (const auto& folder : folders)
        save(folder.name, 20, 20, [&](QPainter& p, QRectF r) { drawFolder(p, r, folder.color); });

    save("Triangle_right.png", 10, 10, [](QPainter& p, QRectF r) { drawTriangle(p, r, false); });
    save("Triangle_down.png", 10, 10, [](QPainter& p, QRectF r) { drawTriangle(p, r, true); });

    // Scale 1: a 318x162 panel whose one-pixel border is offset by half a pixel so the line falls
    // on whole pixels.
    save("WidgetBg.png", 318, 162, [](QPainter& p, QRectF r) {
        p.setPen(QPen(QColor("#3c3c3c"), 1));
        p.setBrush(QColor("#2A2B2B"));
        p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
    }, Qt::transparent, 1);

    // Both result icons are 33x31, with the circle at the center of the canvas.
    save("icon_complete.png", 33, 31, [](QPainter& p, QRectF r) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor("#6fa86a"));
        p.drawEllipse(QPointF(r.center()), 13.5, 13.5);
        p.setPen(strokePen(QColor("#f4f4f4"), 2.6));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF() << QPointF(10.5, 16) << QPointF(15, 20.5) << QPointF(23, 11.5));
    });
    save("fail.png", 33, 31, [](QPainter& p, QRectF r) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor("#c0504d"));
        p.drawEllipse(QPointF(r.center()), 13.5, 13.5);
        p.setPen(strokePen(QColor("#f4f4f4"), 2.6));
        p.drawLine(QPointF(12, 10.5), QPointF(21, 20.5));
        p.drawLine(QPointF(21, 10.5), QPointF(12, 20.5));
    });

    save("AboutLogo.png", 56, 56, [](QPainter& p, QRectF r) { drawMark(p, r); });
    // Scale 4 for the small 130x10 text strip, so the letters stay sharp when stretched.
    save("breniklogo.png", 130, 10, [](QPainter& p, QRectF r) {
        QFont font = uiFont(9, QFont::Bold);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 2.2);
        p.setFont(font);
        p.setPen(QColor("#d9cbca"));
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, "BRENIK  QUORVEL");
    }, Qt::transparent, 4);

    // White background at scale 1; the .jpg name makes save flatten it.
    save("qrcode.jpg", 170, 170, [](QPainter& p, QRectF r) { drawPseudoCode(p, r); }, Qt::white, 1);

    // One empty-list picture per language at 801x471; applyDefaultPagePicture chooses between
    // them.
    save("PlanA_cn.png", 801, 471, [](QPainter& p, QRectF r) { drawEmptyPage(p, r, true); }, Qt::transparent, 1);
    save("PlanA_en.png", 801, 471, [](QPainter& p, QRectF r) { drawEmptyPage(p, r, false); }, Qt::transparent, 1);

    return failures == 0 ? 0 : 1;
}
