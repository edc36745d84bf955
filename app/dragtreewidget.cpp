/*
 * Shows conversion tasks as a two-level tree: each top-level item is a task whose caption names a
 * .dng output and counts its files, and its children are the input files. Files are added through
 * addTaskItem and addFileItem, and internal drag and drop moves them between tasks or into new
 * ones. Drops from outside go out through dropDNGEvent. Task names are edited in place with a
 * persistent editor and checked by taskNameProblem. Emitting itemUpdated runs updateUI, which
 * deletes empty tasks, refreshes captions and marks mismatched resolutions.
 */
#include "dragtreewidget.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QUrl>

#include "prompt.h"

namespace {

const Qt::ItemFlags rowFlags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;

// A top-level item is a task and a child is a file; null is neither.
bool isTask(const QTreeWidgetItem* item)
{
    return item && !item->parent();
}

bool isFile(const QTreeWidgetItem* item)
{
    return item && item->parent();
}

} // namespace

// Matches substrings anywhere, case-sensitively against upper-case extensions, so callers pass
// upper-cased text. ".TIF" also matches ".TIFF", and a folder name containing an extension matches
// as well.
bool containsRawExtension(const QString& text)
{
    static const char* const extensions[] = {
        ".DNG", ".3FR", ".FFF", ".ARW", ".CR2", ".CRW", ".CR3", ".DCR", ".PEF", ".ERF",
        ".GPR", ".IIQ", ".KDC", ".MEF", ".MFW", ".MOS", ".MRW", ".NEF", ".NRW", ".ORF",
        ".RAF", ".RAW", ".RW2", ".RWL", ".SRF", ".SR2", ".SRW", ".TIF", ".X3F"};
    for (const char* extension : extensions) {
        if (text.contains(QLatin1String(extension)))
            return true;
    }
    return false;
}

DragTreeWidget::DragTreeWidget(QWidget* parent)
    : QTreeWidget(parent)
{
    // Registers the type so that QList<QString> arguments can travel through queued signal
    // connections.
    qRegisterMetaType<QList<QString>>("QList<QString>");
    setDragEnabled(true);
    setHeaderHidden(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);

    dropLine = new QLabel(this);
    dropLine->setFixedHeight(2);
    dropLine->setGeometry(1, 0, width(), 2);
    dropLine->setStyleSheet("border: 1px solid #8B7500;");
    dropLine->hide();

    connect(this, SIGNAL(itemUpdated()), this, SLOT(updateUI()));
    connect(this, SIGNAL(itemSelectionChanged()), this, SLOT(selectionChanged()));
    // Queued so the dropped copy becomes current only after dropEvent has returned.
    connect(this, SIGNAL(itemDropped(QTreeWidgetItem*)), this, SLOT(selectItem(QTreeWidgetItem*)),
            Qt::QueuedConnection);
}

DragTreeWidget::~DragTreeWidget() = default;

// The caption is the committed name plus ".dng" and the child count; for example, a task named
// photo with three files reads "photo.dng  (3)".
void DragTreeWidget::recountCaption(QTreeWidgetItem* task)
{
    task->setText(NameColumn, task->text(PathColumn) + ".dng  (" + QString::number(task->childCount()) + ")");
}

QTreeWidgetItem* DragTreeWidget::addTaskItem(const QFileInfo& file, const QString& resolution)
{
    const QString name = uniqueTaskName(file.baseName());
    auto* task = new QTreeWidgetItem();
    task->setText(PathColumn, name);
    task->setText(NameColumn, name + ".dng (1)");
    task->setText(KeyColumn, file.baseName());
    task->setText(TaskResolutionColumn, resolution);
    task->setFlags(rowFlags);
    addTopLevelItem(task);
    return task;
}

QTreeWidgetItem* DragTreeWidget::addFileItem(QTreeWidgetItem* task, const QFileInfo& file, const QString& resolution)
{
    if (!task)
        return nullptr;
    auto* item = new QTreeWidgetItem();
    item->setText(NameColumn, file.fileName());
    item->setText(ResolutionColumn, resolution);
    item->setText(PathColumn, file.filePath());
    item->setToolTip(NameColumn, file.filePath());
    item->setFlags(rowFlags);
    task->addChild(item);
    recountCaption(task);
    task->setExpanded(true);
    return item;
}

QString DragTreeWidget::uniqueTaskName(const QString& baseName)
{
    // If the name N is taken, N(1) is tried, then N(2), and so on. Each bump restarts the scan
    // over all tasks, comparing against the part of each caption before its last dot.
    const QString name = "Telvo_" + baseName;
    QString candidate = name;
    int i = 0;
    bool clash = true;
    // The loop ends after a full pass over the tasks finds no clash.
    while (clash && topLevelItemCount() > 0) {
        clash = false;
        for (int row = 0; row < topLevelItemCount(); ++row) {
            const QString caption = topLevelItem(row)->text(NameColumn);
            const int dot = caption.lastIndexOf('.');
            const QString prefix = dot < 0 ? caption : caption.left(dot);
            // Output files are compared ignoring case: memory cards' file systems do.
            if (candidate.compare(prefix, Qt::CaseInsensitive) == 0) {
                ++i;
                candidate = name + "(" + QString::number(i) + ")";
                clash = true;
                break;
            }
        }
    }
    return candidate;
}

QString DragTreeWidget::taskNameProblem(const QString& name, const QTreeWidgetItem* task) const
{
    // Blanks alone would give an output file with no visible name.
    if (name.trimmed().isEmpty())
        return tr("The task name must not be empty.");
    if (name == "." || name == "..")
        return tr("The task name \"%1\" is not a valid file name.").arg(name);
    for (const QChar c : name) {
        if (c == '/' || c == '\\')
            return tr("The task name must not contain \"/\" or \"\\\".");
        if (c.category() == QChar::Other_Control)
            return tr("The task name must not contain control characters.");
    }
    // The check runs against PathColumn, the committed name, skips the task being renamed and
    // ignores case as uniqueTaskName does.
    for (int row = 0; row < topLevelItemCount(); ++row) {
        const QTreeWidgetItem* other = topLevelItem(row);
        if (other != task && other->text(PathColumn).compare(name, Qt::CaseInsensitive) == 0)
            return tr("Another task is already named \"%1\".").arg(other->text(PathColumn));
    }
    return QString();
}

// Copies the name, resolution and path texts into a new, unparented item; the caller inserts it
// and deletes the source.
QTreeWidgetItem* DragTreeWidget::cloneFileItem(QTreeWidgetItem* source)
{
    auto* copy = new QTreeWidgetItem();
    copy->setText(NameColumn, source->text(NameColumn));
    copy->setText(ResolutionColumn, source->text(ResolutionColumn));
    copy->setText(PathColumn, source->text(PathColumn));
    copy->setToolTip(NameColumn, copy->text(PathColumn));
    return copy;
}

void DragTreeWidget::updateUI()
{
    // row advances only when the task is kept, because deleting a task shifts the next one into
    // the same row.
    for (int row = 0; row < topLevelItemCount();) {
        QTreeWidgetItem* task = topLevelItem(row);
        if (task->childCount() == 0) {
            delete task;
            continue;
        }
        recountCaption(task);
        // The first file's resolution is the task's reference, and files with another one are
        // drawn in red. An empty reference leaves the colours and the task's resolution untouched.
        const QString reference = task->child(0)->text(ResolutionColumn);
        if (!reference.isEmpty()) {
            task->setText(TaskResolutionColumn, reference);
            for (int i = 0; i < task->childCount(); ++i) {
                QTreeWidgetItem* file = task->child(i);
                const bool same = file->text(ResolutionColumn) == reference;
                file->setForeground(ResolutionColumn, QBrush(same ? Qt::white : Qt::red));
            }
        }
        ++row;
    }
}

void DragTreeWidget::resolutionLoaded(int job, QList<QString> resolutions)
{
    // job is a top-level row, and results for a row that no longer exists are dropped. Only as
    // many children as both lists cover are updated.
    if (job < 0 || job >= topLevelItemCount())
        return;
    QTreeWidgetItem* task = topLevelItem(job);
    const int count = qMin(resolutions.size(), task->childCount());
    for (int i = 0; i < count; ++i)
        task->child(i)->setText(ResolutionColumn, resolutions[i]);
    updateUI();
}

void DragTreeWidget::selectItem(QTreeWidgetItem* item)
{
    if (item)
        setCurrentItem(item);
}

void DragTreeWidget::selectionChanged()
{
    // Moving the selection to another item commits the open editor.
    if (editing && currentItem() && currentItem() != editedItem)
        closeItemEditor();
}

void DragTreeWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        dragStartPos = event->pos();
    QTreeWidget::mousePressEvent(event);
}

void DragTreeWidget::mouseMoveEvent(QMouseEvent* event)
{
    QTreeWidgetItem* item = currentItem();
    if (event->buttons() != Qt::NoButton && item) {
        // Tasks cannot be dragged; returning here also skips the base class's handling of the
        // move.
        if (isTask(item))
            return;
        if ((event->pos() - dragStartPos).manhattanLength() >= QApplication::startDragDistance())
            startItemDrag();
    }
    QTreeWidget::mouseMoveEvent(event);
}

void DragTreeWidget::startItemDrag()
{
    QTreeWidgetItem* item = currentItem();
    const int column = currentColumn();
    if (!isFile(item))
        return;
    setFocus(Qt::OtherFocusReason);
    setCurrentItem(item);
    dropLine->show();

    auto* mime = new QMimeData();
    const QString text = item->text(column < 0 ? 0 : column);
    mime->setText(text);

    QPixmap pixmap(100, 30);
    pixmap.fill(QColor(255, 255, 255, 100));
    {
        QPainter painter(&pixmap);
        painter.setPen(QColor(0, 0, 0, 200));
        painter.drawText(QRectF(40, 0, width(), 30), Qt::AlignVCenter, text);
    }

    auto* drag = new QDrag(this);
    drag->setPixmap(pixmap);
    drag->setMimeData(mime);
    // exec runs until the drag ends, so the drop line is hidden only after any drop has been
    // handled.
    drag->exec(Qt::MoveAction);
    dropLine->hide();
}

bool DragTreeWidget::isInternalDrag(const QDropEvent* event) const
{
    // Any DragTreeWidget as the source counts as internal, not only this one.
    return qobject_cast<DragTreeWidget*>(event->source()) != nullptr;
}

void DragTreeWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (isInternalDrag(event)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl& url : urls) {
        // Outside drags are accepted only when some URL names a raw extension; the URL is
        // upper-cased to match containsRawExtension's list.
        if (containsRawExtension(url.toString().toUpper())) {
            event->acceptProposedAction();
            break;
        }
    }
}

void DragTreeWidget::dragMoveEvent(QDragMoveEvent* event)
{
    // Only file rows move; the line under the hovered row shows where the file will land.
    if (!isInternalDrag(event) || !isFile(currentItem()))
        return;
    event->setDropAction(Qt::MoveAction);
    event->accept();
    if (QTreeWidgetItem* row = itemAt(event->pos())) {
        const QRect rect = visualItemRect(row);
        dropLine->setGeometry(1, rect.top() + rect.height(), width() - 2, 2);
    }
}

void DragTreeWidget::dropEvent(QDropEvent* event)
{
    if (!isInternalDrag(event)) {
        emit dropDNGEvent(event);
        return;
    }
    QTreeWidgetItem* cur = currentItem();
    if (!isFile(cur))
        return;
    QTreeWidgetItem* target = itemAt(event->pos());

    if (!target) {
        // Empty space: the file becomes a task of its own.
        const QFileInfo file(cur->text(PathColumn));
        const QString resolution = cur->text(ResolutionColumn);
        // The new task takes the file's name and resolution, and cur is deleted only after its
        // texts are read.
        QTreeWidgetItem* task = addTaskItem(file, resolution);
        addFileItem(task, file, resolution);
        delete cur;
        emit itemUpdated();
        return;
    }

    // A file dropped on a task goes first in it, and a file dropped on another file goes right
    // after that file. Within one task, a file at row 3 dropped on row 1 ends at row 2. Dropped on
    // itself, it is reinserted at its own row, and dropped on the row just above it, nothing
    // happens.
    QTreeWidgetItem* targetTask = isFile(target) ? target->parent() : target;
    const bool otherTask = cur->parent() != targetTask;
    int position = 0;
    if (isFile(target)) {
        const int row = targetTask->indexOfChild(target);
        if (!otherTask) {
            const int curRow = targetTask->indexOfChild(cur);
            if (curRow - row == 1)
                return; // already right below the target
            position = curRow != row ? row + 1 : row;
        } else {
            position = row + 1;
        }
    }

    // Moves within a task never change its count, so only moves into another task are checked
    // against maxFilesPerTask.
    if (otherTask && targetTask->childCount() >= maxFilesPerTask) {
        showRefusal(tr("The number of files in one task is limited to 16."));
        emit itemUpdated();
        return;
    }

    // The copy is inserted before cur is deleted, so the positions computed above still hold;
    // deleting cur removes it from its old task.
    QTreeWidgetItem* copy = cloneFileItem(cur);
    targetTask->insertChild(position, copy);
    delete cur;
    // The copy becomes current through the queued selectItem, and itemUpdated removes a task
    // emptied by the move.
    emit itemDropped(copy);
    emit itemUpdated();
}

void DragTreeWidget::showRefusal(const QString& message)
{
    Prompt prompt(parentWidget(), Prompt::AdditionRefused);
    prompt.setMessage(message);
    prompt.exec();
}

void DragTreeWidget::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Escape:
        // Esc restores the saved text and closes the editor without committing; outside editing,
        // it clears the selection.
        if (editing) {
            if (editedItem)
                editedItem->setText(editedColumn, savedText);
            finishEditing(false);
        } else {
            clearSelection();
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (editing)
            QMetaObject::invokeMethod(this, "closeItemEditor", Qt::QueuedConnection);
        break;
    case Qt::Key_F2:
        QMetaObject::invokeMethod(this, "renameCurrentItem", Qt::QueuedConnection);
        break;
    default:
        break;
    }
    // Every key is accepted here and none reaches QTreeWidget, so its own key handling, such as
    // arrow-key navigation, does not run.
    e->accept();
}

void DragTreeWidget::renameCurrentItem()
{
    QTreeWidgetItem* item = currentItem();
    if (!item)
        return;
    // Renaming a file renames its task. The caption is set to the bare name before the editor
    // opens, so the editor starts without the .dng suffix and count.
    QTreeWidgetItem* task = isTask(item) ? item : item->parent();
    closeItemEditor();
    clearSelection();
    task->setText(NameColumn, task->text(PathColumn));
    openTreeItemEditor(task, NameColumn);
}

void DragTreeWidget::openTreeItemEditor(QTreeWidgetItem* item, int column)
{
    closeItemEditor();
    openPersistentEditor(item, column);
    editing = true;
    editedItem = item;
    editedColumn = column;
    savedText = item->text(column);
    // Editors closed earlier are hidden until their deferred deletion: they are not this one.
    editors.clear();
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        if (!edit->isHidden())
            editors << edit;
    }
    // The first visible line edit found is taken as this editor; the filter lets Esc cancel it and
    // focus-out commit it.
    if (!editors.isEmpty()) {
        QLineEdit* editor = editors.first();
        activeEditor = editor;
        editor->installEventFilter(this);
        editor->setFocus(Qt::OtherFocusReason);
        QRect geometry = editor->geometry();
        geometry.setHeight(20);
        geometry.setTop(geometry.top() - 1);
        editor->setGeometry(geometry);
    }
}

bool DragTreeWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (editors.isEmpty() || watched != editors.first())
        return false;
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // The delegate would take Esc and move the focus to the tree, and that focus-out
        // would keep what was typed: Esc cancels here, before the delegate sees it.
        finishEditing(false);
        return true;
    }
    // Leaving the editor commits it, as Enter does.
    if (event->type() == QEvent::FocusOut)
        closeItemEditor();
    return false;
}

void DragTreeWidget::closeItemEditor()
{
    finishEditing(true);
}

void DragTreeWidget::finishEditing(bool commit)
{
    if (!editing || !editedItem)
        return;
    QTreeWidgetItem* item = editedItem;
    // Closing moves the focus away from the editor; its focus-out must not close it again.
    editing = false;
    if (activeEditor) {
        activeEditor->removeEventFilter(this);
        if (commit)
            commitData(activeEditor);
    }
    editors.clear();
    activeEditor = nullptr;
    closePersistentEditor(item, editedColumn);
    if (!commit)
        item->setText(editedColumn, savedText); // the editor may have committed on losing focus
    if (!isTask(item))
        return;
    const QString name = item->text(NameColumn);
    const QString problem = taskNameProblem(name, item);
    // A valid name becomes the committed name in PathColumn. An invalid one leaves PathColumn as
    // it was, and recountCaption below rebuilds the caption from it, so the typed name disappears.
    if (problem.isEmpty()) {
        item->setText(PathColumn, name);
    } else {
        // The old name stays; say why once the editor is gone.
        QTimer::singleShot(0, this, [this, problem] { showRefusal(problem); });
    }
    recountCaption(item);
}
