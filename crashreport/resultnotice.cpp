/*
 * Shows the outcome in a modal message box with one custom accept button and returns only once the
 * user closes it.
 */
#include "resultnotice.h"

#include <QMessageBox>

void MessageBoxNotice::show(QWidget* parent, bool success, const QString& title, const QString& text,
                            const QString& buttonText)
{
    QMessageBox box(success ? QMessageBox::Information : QMessageBox::Warning, title, text, QMessageBox::NoButton,
                    parent);
    box.addButton(buttonText, QMessageBox::AcceptRole);
    box.exec();
}
