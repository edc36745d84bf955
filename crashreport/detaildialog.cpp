/*
 * A resizable dialog with a text browser above a Close button. setText replaces the browser's
 * content as plain text, so any markup in the details shows literally.
 */
#include "detaildialog.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

DetailDialog::DetailDialog(QWidget* parent)
    : QDialog(parent)
    , m_browser(new QTextBrowser(this))
{
    resize(640, 480);
    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal, this);
    // Our own text for the standard button: translated even where Qt's translations are missing.
    buttons->button(QDialogButtonBox::Close)->setText(tr("Close"));
    layout->addWidget(m_browser);
    layout->addWidget(buttons);
    // The Close button has the reject role, so pressing it or Escape closes the dialog through
    // reject.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void DetailDialog::setText(const QString& text)
{
    m_browser->setPlainText(text);
}
