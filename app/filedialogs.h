#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

class QWidget;

// The file dialogs of the window, behind one interface so tests choose the answers.
class FileDialogs
{
public:
    virtual ~FileDialogs() = default;

    virtual QStringList openFileNames(QWidget* parent, const QString& caption, const QString& directory,
                                      const QString& filter) = 0;
    virtual QString existingDirectory(QWidget* parent, const QString& caption, const QString& directory,
                                      QFileDialog::Options options) = 0;

    // The dialogs in use: the installed ones, else Qt's own. The window does not own them;
    // null restores Qt's dialogs.
    static FileDialogs& current();
    static void install(FileDialogs* dialogs);
};
