/*
 * Lets tests replace the window's file dialogs. current() returns the object last passed to
 * install(), or, when that is null, a built-in one that forwards each call to QFileDialog's static
 * functions.
 */
#include "filedialogs.h"

namespace {

class QtFileDialogs : public FileDialogs
{
public:
    QStringList openFileNames(QWidget* parent, const QString& caption, const QString& directory,
                              const QString& filter) override
    {
        return QFileDialog::getOpenFileNames(parent, caption, directory, filter, nullptr);
    }
    QString existingDirectory(QWidget* parent, const QString& caption, const QString& directory,
                              QFileDialog::Options options) override
    {
        return QFileDialog::getExistingDirectory(parent, caption, directory, options);
    }
};

// One shared slot that install() writes and current() reads; it starts null.
FileDialogs*& installed()
{
    static FileDialogs* dialogs = nullptr;
    return dialogs;
}

} // namespace

FileDialogs& FileDialogs::current()
{
    static QtFileDialogs qtDialogs;
    return installed() ? *installed() : qtDialogs;
}

void FileDialogs::install(FileDialogs* dialogs)
{
    installed() = dialogs;
}
