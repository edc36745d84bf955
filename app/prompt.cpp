/*
 * Builds the frameless question dialogs and the end-of-render dialogs. Prompt takes its title,
 * message and button texts from its kind through applyKind, then records in answer which button
 * closed it. PromptWindow offers an Open Folder button only for a finished render. Both dialogs
 * fill their generated forms. The file also holds helpers that reveal a path in the file manager
 * and encode text as GB18030.
 */
#include "prompt.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QTextCodec>

#include "desktop.h"
#include "links.h"
#include "resources.h"

namespace {

// Kinds without a case, such as 6, get an empty title and an empty message with Confirm and Cancel
// buttons. For AdditionRefused and TaskFull the generic Failed text stays unless the caller calls
// setMessage, and the Confirm button is hidden, leaving a single button.
void applyKind(Prompt& prompt, int kind)
{
    QString title;
    QString message;
    QString yes = Prompt::tr("Confirm");
    QString no = Prompt::tr("Cancel");
    bool showYes = true;
    switch (kind) {
    case Prompt::AutoImport:
        title = Prompt::tr("Auto Import");
        message = Prompt::tr("Auto import files from the same shot?");
        break;
    case Prompt::DeleteFile:
        title = Prompt::tr("Delete");
        message = Prompt::tr("Are you sure to delete the file?");
        break;
    case Prompt::DeleteTask:
        title = Prompt::tr("Delete");
        message = Prompt::tr("Are you sure to delete the task?");
        break;
    case Prompt::ClearList:
        title = Prompt::tr("Clear");
        message = Prompt::tr("Are you sure to empty the list?");
        break;
    case Prompt::OutputFolderInvalid:
        title = Prompt::tr("Error");
        message = Prompt::tr("Output directory invalid");
        break;
    case Prompt::ConverterMissing:
        title = Prompt::tr("Error");
        message = Prompt::tr("DNG Converter is not detected.\nPlease download and install. ");
        yes = Prompt::tr("Download");
        break;
    case Prompt::AdditionRefused:
        title = Prompt::tr("Error");
        message = Prompt::tr("Failed");
        no = Prompt::tr("Back");
        showYes = false;
        break;
    case Prompt::TaskFull:
        title = Prompt::tr("Error");
        message = Prompt::tr("Failed");
        no = Prompt::tr("ok");
        showYes = false;
        break;
    default:
        break;
    }
    prompt.form.labelTitle->setText(title);
    prompt.setMessage(message);
    prompt.form.pushButton_YES->setText(yes);
    prompt.form.pushButton_NO->setText(no);
    if (!showYes)
        prompt.form.pushButton_YES->hide();
}

} // namespace

// answer starts as AnswerClosed, so a dialog dismissed with Esc or with the window's close keeps
// that value.
Prompt::Prompt(QWidget* parent, int kind)
    : QDialog(parent), answer(AnswerClosed), kind(kind)
{
    initQuorvelResources();
    form.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    form.pushButton_YES->setText(tr("Confirm"));
    form.pushButton_NO->setText(tr("Cancel"));
    applyKind(*this, kind);
}

void Prompt::setMessage(const QString& text)
{
    form.textEdit_Main->setText(text);
    form.textEdit_Main->setAlignment(Qt::AlignCenter);
}

void Prompt::on_pushButton_YES_clicked()
{
    answer = AnswerConfirm;
    if (kind == OutputFolderInvalid)
        return;
    // For ConverterMissing, confirming opens the converter's download address before the dialog
    // closes.
    if (kind == ConverterMissing)
        desktop::openUrl(links::converterDownload());
    close();
}

void Prompt::on_pushButton_NO_clicked()
{
    answer = AnswerCancel;
    close();
}

void Prompt::paintEvent(QPaintEvent*)
{
    // A soft shadow in the 10-pixel margin around the panel.
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    // The white panel is inset 10 pixels on each side, which leaves the margin free for the
    // shadow.
    path.addRect(QRectF(10, 10, width() - 20, height() - 20));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(path, QBrush(Qt::white));
    QColor color(0, 0, 0);
    // Ring i is drawn i pixels outside the panel with alpha 150 - 15i. The shadow therefore fades
    // from 150 at the panel's edge to 15 at i = 9, one pixel from the window's edge.
    for (int i = 0; i < 10; ++i) {
        QPainterPath ring;
        ring.setFillRule(Qt::WindingFill);
        ring.addRect(QRectF(10 - i, 10 - i, width() - 20 + 2 * i, height() - 20 + 2 * i));
        color.setAlpha(150 - 15 * i);
        painter.setPen(color);
        painter.drawPath(ring);
    }
}

PromptWindow::PromptWindow(QWidget* parent, int kind)
    : QDialog(parent), answer(AnswerClosed), kind(kind)
{
    initQuorvelResources();
    form.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    form.labelTitle->setText(tr("Info"));
    form.pushButton_NO->setText(tr("Back"));
    // A finished render keeps label_ok and hides label_no. Any other kind hides the Open Folder
    // button and label_ok, and starts with an empty message.
    if (kind == RenderFinished) {
        setMessage(tr("Completed"));
        form.pushButton_YES->setText(tr("Open Folder"));
        form.label_no->hide();
    } else {
        setMessage(QString());
        form.pushButton_YES->setText(tr("Open Folder"));
        form.pushButton_YES->hide();
        form.label_ok->hide();
    }
}

void PromptWindow::setMessage(const QString& text)
{
    form.textEdit_Main->setText(text);
    form.textEdit_Main->setAlignment(Qt::AlignCenter);
}

void PromptWindow::on_toolButton_clicked()
{
    answer = AnswerCancel;
    close();
}

void PromptWindow::on_pushButton_YES_clicked()
{
    answer = AnswerConfirm;
    // For a finished render the window stays open after revealing folderPath, so Back or the tool
    // button still closes it. folderPath must be set before exec().
    if (kind == RenderFinished) {
        qDebug("open folder %s", qUtf8Printable(folderPath));
        showInExplorer(this, folderPath);
        return;
    }
    close();
}

void PromptWindow::on_pushButton_NO_clicked()
{
    answer = AnswerCancel;
    close();
}

void showInExplorer(QWidget*, const QString& path)
{
    // The path is handed over as data, never spliced into a command line.
    desktop::showItem(QDir::cleanPath(path));
}

std::string toGb18030(QString text)
{
    // When Qt offers no GB18030 codec, the text falls back to the local 8-bit encoding.
    QTextCodec* codec = QTextCodec::codecForName("gb18030");
    const QByteArray bytes = codec ? codec->fromUnicode(text) : text.toLocal8Bit();
    return std::string(bytes.constData());
}
