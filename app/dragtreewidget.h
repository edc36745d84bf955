#pragma once

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QLineEdit>
#include <QTreeWidget>

class QDropEvent;
class QFileInfo;
class QKeyEvent;
class QLabel;

// The list of render tasks: top-level rows are tasks (one output DNG each), their children the
// task's input files in merge order, the first being the reference frame.
//
// Columns: 0 caption / file name, 1 a file's resolution, 10 task name / full path,
// 11 base name of the file that created the task, 21 the task's resolution.
class DragTreeWidget : public QTreeWidget
{
    Q_OBJECT

public:
    enum Column { NameColumn = 0, ResolutionColumn = 1, PathColumn = 10, KeyColumn = 11, TaskResolutionColumn = 21 };

    static constexpr int maxFilesPerTask = 16;

    explicit DragTreeWidget(QWidget* parent = nullptr);
    ~DragTreeWidget() override;

    QTreeWidgetItem* addTaskItem(const QFileInfo& file, const QString& resolution);
    QTreeWidgetItem* addFileItem(QTreeWidgetItem* task, const QFileInfo& file, const QString& resolution);
    QString uniqueTaskName(const QString& baseName);
    QTreeWidgetItem* cloneFileItem(QTreeWidgetItem* source);

    // Why a task name cannot be used, or an empty text when it can. A task name becomes a file
    // name in the output folder, so it must be one plain name, unique in the tree ignoring case.
    QString taskNameProblem(const QString& name, const QTreeWidgetItem* task) const;

    // Sets a task's caption from its name and its number of files.
    static void recountCaption(QTreeWidgetItem* task);

signals:
    void itemUpdated();
    void itemDropped(QTreeWidgetItem* item);
    void dropDNGEvent(QDropEvent* e);

public slots:
    void renameCurrentItem();
    void keyPressEvent(QKeyEvent* e) override;
    void updateUI();

protected slots:
    void openTreeItemEditor(QTreeWidgetItem* item, int column);
    void selectItem(QTreeWidgetItem* item);
    void selectionChanged();
    void closeItemEditor();
    void resolutionLoaded(int job, QList<QString> resolutions);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    void startItemDrag();

    // Whether a drag comes from a task tree (a file row being moved) rather than from outside.
    virtual bool isInternalDrag(const QDropEvent* event) const;

    // Tells the user why something was refused (a prompt of kind 7).
    virtual void showRefusal(const QString& message);

private:
    // Closes the editor; with commit, what was typed becomes the task's name when it is valid.
    void finishEditing(bool commit);

    QPoint dragStartPos;
    QLabel* dropLine = nullptr;
    QList<QLineEdit*> editors;
    bool editing = false;
    QString savedText;
    QTreeWidgetItem* editedItem = nullptr;
    int editedColumn = 0;
    QPointer<QLineEdit> activeEditor;
};

// True when the (upper-cased) text contains one of the raw file extensions.
bool containsRawExtension(const QString& text);
