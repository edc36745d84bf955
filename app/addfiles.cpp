// The window's task functions: how input files enter the task tree and which task each joins.

#include <QDebug>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QSettings>
#include <QUrl>

#include "filedialogs.h"
#include "prompt.h"
#include "quorvel.h"

#include "dng/exception.h"
#include "dng/probe.h"

namespace {

// addFiles checks this cap before each addition to a running task, and reaching it ends the whole
// addition while files added before it stay.
const int maxTaskFiles = DragTreeWidget::maxFilesPerTask;

// The raw files among the dropped URLs. Only files on this machine can be read: any other URL
// is ignored.
QStringList localRawPaths(const QMimeData* mime)
{
    QStringList paths;
    if (!mime)
        return paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty() && Quorvel::isRawFile(url.toString().toUpper()))
            paths << url.toLocalFile();
    }
    return paths;
}

} // namespace

bool Quorvel::isRawFile(const QString& text)
{
    return containsRawExtension(text);
}

bool Quorvel::readDngResolution(std::wstring path, int* width, int* height)
{
    int32_t w = 0, h = 0;
    // Only a bad-format result is a failure; on any other result the sizes are written as probed,
    // possibly 0, which is why resolutionText checks them.
    if (dng::probeDngResolution(path, w, h) == dng::kErrorBadFormat)
        return false;
    *width = w;
    *height = h;
    return true;
}

QString Quorvel::resolutionText(const QString& path)
{
    int width = 0, height = 0;
    QString text;
    // Unreadable or zero sizes leave the text empty, and addFiles treats an empty resolution as
    // fitting any task.
    if (readDngResolution(path.toStdWString(), &width, &height) && width > 0 && height > 0)
        text = QString("%1x%2").arg(width).arg(height);
    qDebug() << text;
    return text;
}

bool Quorvel::isBurstName(const QString& baseName)
{
    const QStringList parts = baseName.split('_', Qt::KeepEmptyParts);
    // A burst name has four parts of 4, 8, 6 and 2 characters: AAAA_11111111_222222_03 passes,
    // while AAAA_11111111_222222_07 fails the number check below.
    if (parts.size() != 4 || parts[0].size() != 4 || parts[1].size() != 8 || parts[2].size() != 6 ||
        parts[3].size() != 2)
        return false;
    return parts[3].toInt() <= 6; // a part that is not a number reads as 0
}

QStringList Quorvel::findBurstSiblings(const QString& folder, const QString& baseName)
{
    QStringList siblings;
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return siblings;
    // Siblings share only the first part, since the middle parts are not compared; the file itself
    // is listed too when it is a DNG.
    const QString first = baseName.split('_', Qt::KeepEmptyParts).first();
    const QStringList names = dir.entryList(QDir::Files | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : names) {
        const QStringList parts = name.split('_', Qt::KeepEmptyParts);
        if (parts.size() != 4 || parts[0] != first)
            continue;
        const QString& fourth = parts[3];
        const int dot = fourth.lastIndexOf('.');
        // For AAAA_1_2_05.dng the fourth part is 05.dng: the text before its last dot must be two
        // characters, and its last three characters must read DNG in any case.
        if ((dot < 0 ? fourth : fourth.left(dot)).size() != 2)
            continue;
        if (fourth.right(3).toUpper() != "DNG")
            continue;
        siblings << folder + "/" + name;
    }
    return siblings;
}

// A null task makes a new task item from this file; a path already among the task's children is
// skipped, and the task is returned so the caller can keep filling it.
QTreeWidgetItem* Quorvel::addFileToTask(const QFileInfo& file, const QString& resolution, QTreeWidgetItem* task)
{
    if (!task)
        task = ui.treeWidget->addTaskItem(file, resolution);
    for (int i = 0; i < task->childCount(); ++i) {
        if (task->child(i)->text(DragTreeWidget::PathColumn) == file.filePath())
            return task;
    }
    ui.treeWidget->addFileItem(task, file, resolution);
    return task;
}

void Quorvel::addFileByBurstKey(const QFileInfo& file, const QString& resolution)
{
    const QStringList parts = file.baseName().split('_', Qt::KeepEmptyParts);
    // Without four parts there is no burst key, so the file gets a task of its own with no
    // resolution.
    if (parts.size() != 4) {
        addFileToTask(file, QString(), nullptr);
        return;
    }
    QTreeWidgetItem* task = nullptr;
    for (int row = 0; row < ui.treeWidget->topLevelItemCount() && !task; ++row) {
        QTreeWidgetItem* candidate = ui.treeWidget->topLevelItem(row);
        const QStringList key = candidate->text(DragTreeWidget::KeyColumn).split('_', Qt::KeepEmptyParts);
        // A task matches on the same first and fourth parts, so AAAA_x_y_03 and AAAA_z_w_03 share
        // one; its size and resolution are not checked here.
        if (key.size() == 4 && key[0] == parts[0] && key[3] == parts[3])
            task = candidate;
    }
    addFileToTask(file, resolution, task);
}

void Quorvel::addBurstSiblings(const QStringList& paths, const QString& resolution)
{
    for (const QString& path : paths)
        addFileByBurstKey(QFileInfo(path), resolution);
}

void Quorvel::addFiles(const QStringList& paths, bool fromDrop)
{
    if (paths.isEmpty())
        return;

    // Files added by the Add button join the task of the selected file.
    QTreeWidgetItem* target = nullptr;
    if (!fromDrop) {
        QTreeWidgetItem* current = ui.treeWidget->currentItem();
        if (current && current->isSelected() && current->parent())
            target = current->parent();
    }
    // running is the task that the next file joins; it starts at the selected task, or at none for
    // a drop.
    QTreeWidgetItem* running = target;
    // answer lasts for the whole call, so once burst import is confirmed or cancelled the prompt
    // is not shown again for later files.
    int answer = 0;

    for (const QString& path : paths) {
        const QFileInfo file(path);
        const QString resolution = resolutionText(path);
        bool again = true;
        // A file is looked at a second time only after a resolution mismatch has dropped the
        // running task, and that pass takes the burst or new-task branch.
        while (again) {
            again = false;
            // For a drop of two plain files of equal resolution, the first opens a task and
            // becomes running and the second joins it; a third file of another resolution opens a
            // new task.
            if (running) {
                const QString taskResolution = running->text(DragTreeWidget::TaskResolutionColumn);
                if (!taskResolution.isEmpty() && !resolution.isEmpty() && taskResolution != resolution) {
                    // When the task was chosen by selection, a mismatch ends the whole call, and
                    // files earlier in the list stay added.
                    if (target) {
                        qDebug("resolution mismatch");
                        Prompt prompt(this, Prompt::AdditionRefused);
                        prompt.setMessage(tr("Input file's resolution is different from the task."));
                        prompt.exec();
                        ui.treeWidget->updateUI();
                        return;
                    }
                    // Another resolution opens a new task (or goes by its burst name).
                    running = nullptr;
                    again = true;
                    continue;
                }
                if (running->childCount() >= maxTaskFiles) {
                    Prompt prompt(this, Prompt::TaskFull);
                    prompt.setMessage(tr("The number of files in one task is limited to 16."));
                    prompt.exec();
                    ui.treeWidget->updateUI();
                    return;
                }
                running = addFileToTask(file, resolution, running);
            } else if (isBurstName(file.baseName())) {
                const QStringList siblings = findBurstSiblings(file.canonicalPath(), file.baseName());
                // The prompt appears only when another burst file sits beside this one; any answer
                // other than confirm or cancel lets it appear again for the next burst file.
                if (siblings.size() > 1 && answer != AnswerConfirm && answer != AnswerCancel) {
                    Prompt prompt(this, Prompt::AutoImport);
                    prompt.exec();
                    answer = prompt.answer;
                }
                // Cancel gives the file its own task and keeps it running; confirm and the default
                // leave running unset, so the next file chooses its task afresh.
                if (answer == AnswerCancel)
                    running = addFileToTask(file, resolution, nullptr);
                else if (answer == AnswerConfirm)
                    addBurstSiblings(siblings, resolution);
                else
                    addFileByBurstKey(file, resolution);
            } else {
                running = addFileToTask(file, resolution, nullptr);
            }
        }
    }
    ui.treeWidget->updateUI();
}

void Quorvel::dragEnterEvent(QDragEnterEvent* event)
{
    // A drag left unaccepted during a render shows as refused, and no drop arrives.
    if (rendering)
        return;
    if (!localRawPaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void Quorvel::dropEvent(QDropEvent* event)
{
    const QStringList paths = localRawPaths(event->mimeData());
    if (paths.isEmpty())
        return;
    addFiles(paths, true);
    ui.treeWidget->updateUI();
    if (ui.treeWidget->topLevelItemCount() > 0) {
        ui.stackedWidget->setCurrentIndex(TaskPage);
        // Dropped after a render: back at the task list, the controls are idle again, as
        // after adding files with the Add button.
        if (!rendering)
            setUiEnabled(true);
    }
}

void Quorvel::dropDNGEvent(QDropEvent* e)
{
    dropEvent(e);
}

void Quorvel::on_pushButton_AddFile_clicked()
{
    QSettings local;
    const QStringList paths = FileDialogs::current().openFileNames(
        this, tr("Select"), local.value("input_dir").toString(),
        "Raw Files (*.DNG *.3FR *.FFF *.ARW *.CR2 *.CRW *.CR3 *.DCR *.PEF *.ERF *.GPR *.IIQ *.KDC *.MEF *.MFW "
        "*.MOS *.MRW *.NEF *.NRW *.ORF *.RAF *.RAW *.RW2 *.RWL *.SRF *.SR2 *.SRW *.TIF *.IIQ *.X3F);;"
        "All Files (*.*)");
    if (paths.isEmpty())
        return;
    // The first chosen file's absolute path is stored and given to the next dialog as its start
    // location.
    local.setValue("input_dir", QDir::current().absoluteFilePath(paths.first()));
    addFiles(paths, false);
    if (ui.treeWidget->topLevelItemCount() > 0)
        ui.stackedWidget->setCurrentIndex(TaskPage);
    // Adding files after a render is another way back to the task list.
    setUiEnabled(true);
}

void Quorvel::on_pushButton_DeleteFile_clicked()
{
    QTreeWidgetItem* item = ui.treeWidget->currentItem();
    if (!item)
        return;
    QTreeWidgetItem* task = item->parent();
    if (task && task->childCount() == 1) {
        item = task; // the only file of a task goes with its task
        task = nullptr;
    }
    // A task with several files loses only the current file; a selected task, or a task's only
    // file, takes the whole task item with its children.
    Prompt prompt(this, task ? Prompt::DeleteFile : Prompt::DeleteTask);
    prompt.exec();
    if (prompt.answer == AnswerConfirm)
        delete item;
    // The recount runs whether or not the prompt was confirmed.
    if (task)
        DragTreeWidget::recountCaption(task);
    ui.stackedWidget->setCurrentIndex(ui.treeWidget->topLevelItemCount() == 0 ? EmptyPage : TaskPage);
}

void Quorvel::on_pushButton_ClearAll_clicked()
{
    Prompt prompt(this, Prompt::ClearList);
    prompt.exec();
    if (prompt.answer != AnswerConfirm)
        return;
    while (ui.treeWidget->topLevelItemCount() > 0)
        delete ui.treeWidget->takeTopLevelItem(0);
    ui.stackedWidget->setCurrentIndex(EmptyPage);
}
