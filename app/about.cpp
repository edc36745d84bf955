/*
 * Sets up the frameless, translucent about dialog with the stored version, and makes a font file
 * beside the program the whole application's font; any mouse press closes it.
 */
#include "about.h"

#include <QApplication>
#include <QDebug>
#include <QFontDatabase>
#include <QSettings>

#include "resources.h"

About::About(QWidget* parent)
    : QDialog(parent)
{
    initQuorvelResources();
    form.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground, true);
    form.label_Ver->setText("V " + QSettings().value("Version").toString());

    const QString folder = QCoreApplication::applicationDirPath();
    qDebug() << folder;
    // A negative id means the file was missing or unreadable, and the application font then stays
    // as it was.
    const int fontId = QFontDatabase::addApplicationFont(folder + "/SourceHanSansSC-Bold.otf");
    qDebug() << "fontId = " << fontId;
    if (fontId >= 0) {
        const QStringList families = QFontDatabase::applicationFontFamilies(fontId);
        if (!families.isEmpty()) {
            qDebug() << "msyh = " << families.first();
            QApplication::setFont(QFont(families.first(), 10, 50, false));
        }
    }
}

void About::mousePressEvent(QMouseEvent*)
{
    close();
}
