/*
 * Drives DragTreeWidget through its public calls, synthesised drag events, key presses and invoked
 * slots, then checks the tree that results. TestTree replaces the internal-drag check with a flag
 * and records refusal messages instead of showing them. Helpers build trees from lists of file
 * names, read a tree back as one line of text, and find rows by a task's name or a file's name.
 * Across the tests, column 0 holds the caption and column 10 holds a task's name or a file's path.
 * Column 11 holds a task's base name, column 21 a task's resolution, and column 1 a file's own
 * resolution.
 */
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>

#include "dragtreewidget.h"
#include "window_testenv.h"

// Lets these pointer types pass through the meta-type system; initTestCase also registers them at
// run time.
Q_DECLARE_METATYPE(QTreeWidgetItem*)
Q_DECLARE_METATYPE(QDropEvent*)

// The tree with its drag source and its refusal prompt replaced: drops are driven by events
// and refusals are recorded instead of shown.
class TestTree : public DragTreeWidget
{
public:
    // Set to false to have drops treated as coming from outside the program.
    bool internal = true;
    QStringList refusals;

    using DragTreeWidget::closeItemEditor;

protected:
    bool isInternalDrag(const QDropEvent*) const override { return internal; }
    void showRefusal(const QString& message) override { refusals << message; }
};

namespace {

// A tree of tasks given as lists of file names; each file's resolution follows a '@'.
void fill(TestTree& tree, const QList<QStringList>& tasks)
{
    for (const QStringList& files : tasks) {
        // The first file of each list also creates its task, taking that file's resolution; every
        // file, the first included, then becomes a child of that task.
        QTreeWidgetItem* task = nullptr;
        for (const QString& spec : files) {
            const QString name = spec.section('@', 0, 0);
            // Empty when the spec has no '@', as for "A1".
            const QString resolution = spec.section('@', 1, 1);
            const QFileInfo file("/photos/" + name);
            if (!task)
                task = tree.addTaskItem(file, resolution);
            tree.addFileItem(task, file, resolution);
        }
    }
}

// The tree as text: "task: file file | task: file".
QString layout(const DragTreeWidget& tree)
{
    QStringList tasks;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* task = tree.topLevelItem(i);
        QStringList files;
        for (int j = 0; j < task->childCount(); ++j)
            files << task->child(j)->text(0);
        tasks << task->text(10) + ": " + files.join(' ');
    }
    return tasks.join(" | ");
}

// A task by its name or a file by its file name.
QTreeWidgetItem* findRow(const DragTreeWidget& tree, const QString& text)
{
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        QTreeWidgetItem* task = tree.topLevelItem(i);
        // A task's name is checked before its files, and the first match in tree order wins.
        if (task->text(10) == text)
            return task;
        for (int j = 0; j < task->childCount(); ++j) {
            if (task->child(j)->text(0) == text)
                return task->child(j);
        }
    }
    return nullptr;
}

// What a drag does at its end: it enters the view (which makes the view the drop target),
// then drops.
void dragAndDrop(QWidget* viewport, QMimeData* mime, const QPoint& at, Qt::DropAction action)
{
    QDragEnterEvent enter(at, action, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDropEvent event(at, action, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

void drop(TestTree& tree, QTreeWidgetItem* dragged, const QPoint& at)
{
    // The row to move is made current before the events arrive, as a user's press on it would make
    // it.
    tree.setCurrentItem(dragged);
    QMimeData mime;
    mime.setText(dragged->text(0));
    dragAndDrop(tree.viewport(), &mime, at, Qt::MoveAction);
}

// The open rename editor: editors closed earlier linger hidden until their deferred deletion.
QLineEdit* openEditor(const DragTreeWidget& tree)
{
    for (QLineEdit* edit : tree.findChildren<QLineEdit*>()) {
        if (!edit->isHidden())
            return edit;
    }
    return nullptr;
}

QPoint centreOf(const DragTreeWidget& tree, QTreeWidgetItem* row)
{
    // Dropping at a row's centre aims at the row itself rather than the gap above or below it.
    return tree.visualItemRect(row).center();
}

} // namespace

class TreeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Registered before any test runs, so that signal spies and queued calls can hold these
        // types.
        qRegisterMetaType<QTreeWidgetItem*>();
        qRegisterMetaType<QDropEvent*>();
    }

    void namesAndCaptions()
    {
        TestTree tree;
        // A task's name is "Telvo_" plus the file's base name; its caption adds the .dng suffix
        // and the file count in brackets.
        QTreeWidgetItem* first = tree.addTaskItem(QFileInfo("/x/A.DNG"), "6000x4000");
        QCOMPARE(first->text(10), QString("Telvo_A"));
        QCOMPARE(first->text(0), QString("Telvo_A.dng (1)"));
        QCOMPARE(first->text(11), QString("A"));
        QCOMPARE(first->text(21), QString("6000x4000"));
        // 0x31 is Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled, so the flags
        // include neither editing nor dragging.
        QCOMPARE(int(first->flags()), 0x31);
        QTreeWidgetItem* file = tree.addFileItem(first, QFileInfo("/x/A.DNG"), "6000x4000");
        // Once the task has its first file, the caption has two spaces before the count instead of
        // one.
        QCOMPARE(first->text(0), QString("Telvo_A.dng  (1)"));
        QCOMPARE(file->text(0), QString("A.DNG"));
        QCOMPARE(file->text(1), QString("6000x4000"));
        QCOMPARE(file->text(10), QString("/x/A.DNG"));
        QCOMPARE(file->toolTip(0), QString("/x/A.DNG"));
        QCOMPARE(int(file->flags()), 0x31);
        QVERIFY(first->isExpanded());
        // A file needs a task: with none, nothing is added and null comes back.
        QCOMPARE(tree.addFileItem(nullptr, QFileInfo("/x/B.DNG"), ""), static_cast<QTreeWidgetItem*>(nullptr));

        // Each later task whose base name repeats an earlier one gets a counter, (1), (2) and so
        // on, whatever its folder or extension.
        QCOMPARE(tree.addTaskItem(QFileInfo("/y/A.CR2"), "")->text(10), QString("Telvo_A(1)"));
        QCOMPARE(tree.addTaskItem(QFileInfo("/z/A.NEF"), "")->text(10), QString("Telvo_A(2)"));
        // Output files differ only in letter case on memory cards' file systems.
        QCOMPARE(tree.addTaskItem(QFileInfo("/z/a.NEF"), "")->text(10), QString("Telvo_a(3)"));
        // A base name not used before needs no counter.
        QCOMPARE(tree.addTaskItem(QFileInfo("/z/B.NEF"), "")->text(10), QString("Telvo_B"));
    }

    // Moves by dragging a file row and dropping it onto a row or onto empty space.
    void moves_data()
    {
        QTest::addColumn<QList<QStringList>>("tasks");
        QTest::addColumn<QString>("dragged");
        QTest::addColumn<QString>("target"); // a file name, a task name, or "" for empty space
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("dropped"); // itemDropped signals
        QTest::addColumn<int>("updated"); // itemUpdated signals
        QTest::addColumn<int>("refused");

        // Two tasks: A1 to A3 under Telvo_A1, and B1 and B2 under Telvo_B1, each task named after
        // its first file.
        const QList<QStringList> abc = {{"A1", "A2", "A3"}, {"B1", "B2"}};
        // Dropping a file onto the file just above it changes nothing and emits nothing; in the
        // rows below, a drop onto a file row puts the dragged file right after that file.
        QTest::newRow("second onto first: nothing")
            << abc << "A2" << "A1" << "Telvo_A1: A1 A2 A3 | Telvo_B1: B1 B2" << 0 << 0 << 0;
        QTest::newRow("first onto second: below it")
            << abc << "A1" << "A2" << "Telvo_A1: A2 A1 A3 | Telvo_B1: B1 B2" << 1 << 1 << 0;
        QTest::newRow("onto itself: unchanged")
            << abc << "A2" << "A2" << "Telvo_A1: A1 A2 A3 | Telvo_B1: B1 B2" << 1 << 1 << 0;
        QTest::newRow("third onto first")
            << abc << "A3" << "A1" << "Telvo_A1: A1 A3 A2 | Telvo_B1: B1 B2" << 1 << 1 << 0;
        QTest::newRow("onto a file of another task")
            << abc << "A2" << "B1" << "Telvo_A1: A1 A3 | Telvo_B1: B1 A2 B2" << 1 << 1 << 0;
        // A task's row takes the file as its first child.
        QTest::newRow("onto another task's row: its first file")
            << abc << "A3" << "Telvo_B1" << "Telvo_A1: A1 A2 | Telvo_B1: A3 B1 B2" << 1 << 1 << 0;
        // Telvo_A1 loses its only file and is removed.
        QTest::newRow("last file leaves: its task goes")
            << QList<QStringList>{{"A1"}, {"B1"}} << "A1" << "B1" << "Telvo_B1: B1 A1" << 1 << 1 << 0;
        // On empty space no itemDropped is emitted, only itemUpdated, and the file gets a new task
        // at the end, named from the file.
        QTest::newRow("onto empty space: a task of its own")
            << abc << "A2" << "" << "Telvo_A1: A1 A3 | Telvo_B1: B1 B2 | Telvo_A2: A2" << 0 << 1 << 0;
        // The new name is chosen while the old task still exists.
        QTest::newRow("only file onto empty space")
            << QList<QStringList>{{"A"}, {"B1"}} << "A" << "" << "Telvo_B1: B1 | Telvo_A(1): A" << 0 << 1 << 0;

        // Sixteen files, the limit named in the refusal message.
        QStringList full;
        for (int i = 1; i <= 16; ++i)
            full << QString("F%1").arg(i);
        const QString fullLayout = "Telvo_F1: " + full.join(' ');
        // A refused move still emits itemUpdated once and leaves the layout as it was.
        QTest::newRow("into a full task: refused")
            << QList<QStringList>{full, {"B1", "B2"}} << "B2" << "F3" << fullLayout + " | Telvo_B1: B1 B2" << 0 << 1 << 1;
        QTest::newRow("onto a full task's row: refused")
            << QList<QStringList>{full, {"B1", "B2"}} << "B1" << "Telvo_F1" << fullLayout + " | Telvo_B1: B1 B2" << 0 << 1 << 1;
        // Moves inside one task never count against the limit, so F16 goes first in its full task.
        QTest::newRow("within a full task: never limited")
            << QList<QStringList>{full} << "F16" << "Telvo_F1"
            << "Telvo_F1: F16 " + full.mid(0, 15).join(' ') << 1 << 1 << 0;
    }

    void moves()
    {
        QFETCH(QList<QStringList>, tasks);
        QFETCH(QString, dragged);
        QFETCH(QString, target);
        QFETCH(QString, after);
        QFETCH(int, dropped);
        QFETCH(int, updated);
        QFETCH(int, refused);
        TestTree tree;
        // Tall enough that the point chosen for empty space lies past the last row, which the else
        // branch verifies.
        tree.resize(400, 700);
        fill(tree, tasks);
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree));
        QSignalSpy droppedSpy(&tree, &DragTreeWidget::itemDropped);
        QSignalSpy updatedSpy(&tree, &DragTreeWidget::itemUpdated);
        QTreeWidgetItem* source = findRow(tree, dragged);
        QVERIFY(source);
        QPoint at(5, tree.viewport()->height() - 5); // empty space below the rows
        if (!target.isEmpty()) {
            QTreeWidgetItem* row = findRow(tree, target);
            QVERIFY(row);
            at = centreOf(tree, row);
        } else {
            // Guards the empty-space rows: if a row reached this point, the drop would land on
            // that row instead.
            QVERIFY(!tree.itemAt(at));
        }
        drop(tree, source, at);
        QCOMPARE(layout(tree), after);
        QCOMPARE(droppedSpy.size(), dropped);
        QCOMPARE(updatedSpy.size(), updated);
        QCOMPARE(tree.refusals.size(), refused);
        if (refused)
            QCOMPARE(tree.refusals.first(), QString("The number of files in one task is limited to 16."));
        if (dropped) {
            // The moved copy becomes current once the drag is over.
            QCoreApplication::processEvents();
            QCOMPARE(tree.currentItem()->text(0), dragged);
        }
    }

    void outsideDrops_data()
    {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<bool>("accepted");
        // A drag is accepted when any URL names a raw file, in either position and whatever the
        // case of its extension; .txt and .jpg alone are not enough.
        QTest::newRow("raw then text") << QStringList{"file:///p/a.nef", "file:///p/b.txt"} << true;
        QTest::newRow("text then raw") << QStringList{"file:///p/b.txt", "file:///p/a.DNG"} << true;
        QTest::newRow("text only") << QStringList{"file:///p/b.txt", "file:///p/c.jpg"} << false;
    }

    void outsideDrops()
    {
        QFETCH(QStringList, urls);
        QFETCH(bool, accepted);
        TestTree tree;
        // An outside drag, so the tree judges it only by its URLs.
        tree.internal = false;
        tree.show();
        QMimeData mime;
        QList<QUrl> list;
        for (const QString& url : urls)
            list << QUrl(url);
        mime.setUrls(list);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Starts unaccepted, so an accepted result can only come from the tree.
        enter.setAccepted(false);
        QApplication::sendEvent(tree.viewport(), &enter);
        QCOMPARE(enter.isAccepted(), accepted);

        // Outside drops that were accepted go to the window, untouched.
        QSignalSpy outside(&tree, &DragTreeWidget::dropDNGEvent);
        dragAndDrop(tree.viewport(), &mime, QPoint(5, 5), Qt::CopyAction);
        QCOMPARE(outside.size(), accepted ? 1 : 0);
        // The tree itself stays empty; adding the files is left to whoever receives the signal.
        QCOMPARE(tree.topLevelItemCount(), 0);
    }

    void resolutionsAndColours()
    {
        TestTree tree;
        // Task A's files have no resolution, no resolution and 5000x3000; task B's have none and
        // 7000x5000.
        fill(tree, {{"A1@", "A2@", "A3@5000x3000"}, {"B1@", "B2@7000x5000"}});
        // The int picks a task by its top-level position, and the list gives that task's file
        // resolutions in order.
        QMetaObject::invokeMethod(&tree, "resolutionLoaded", Q_ARG(int, 0),
                                  Q_ARG(QList<QString>, QList<QString>() << "6000x4000" << "4000x3000"));
        QTreeWidgetItem* a = tree.topLevelItem(0);
        QCOMPARE(a->child(0)->text(1), QString("6000x4000"));
        QCOMPARE(a->child(1)->text(1), QString("4000x3000"));
        // A list shorter than the task leaves the remaining files as they were.
        QCOMPARE(a->child(2)->text(1), QString("5000x3000"));
        // The task takes its first file's resolution; files that match it are white, and those
        // that differ, such as 4000x3000 and 5000x3000, are red.
        QCOMPARE(a->text(21), QString("6000x4000"));
        QCOMPARE(a->child(0)->foreground(1).color(), QColor(Qt::white));
        QCOMPARE(a->child(1)->foreground(1).color(), QColor(Qt::red));
        QCOMPARE(a->child(2)->foreground(1).color(), QColor(Qt::red));

        // A first file without a text leaves the task's text and colours alone.
        QTreeWidgetItem* b = tree.topLevelItem(1);
        QCOMPARE(b->text(21), QString());
        // NoBrush shows that no foreground was ever set on B2.
        QCOMPARE(b->child(1)->foreground(1).style(), Qt::NoBrush);

        // Positions outside the rows are ignored; a longer list than the task fills what exists.
        QMetaObject::invokeMethod(&tree, "resolutionLoaded", Q_ARG(int, 2), Q_ARG(QList<QString>, {"1x1"}));
        // Neither -1 nor 2, with only two tasks, changes anything.
        QMetaObject::invokeMethod(&tree, "resolutionLoaded", Q_ARG(int, -1), Q_ARG(QList<QString>, {"1x1"}));
        QMetaObject::invokeMethod(&tree, "resolutionLoaded", Q_ARG(int, 1),
                                  Q_ARG(QList<QString>, QList<QString>() << "7000x5000" << "" << "9x9"));
        // The extra 9x9 has no file to go to.
        QCOMPARE(b->text(21), QString("7000x5000"));
        QCOMPARE(b->child(1)->text(1), QString());
        QCOMPARE(b->child(1)->foreground(1).color(), QColor(Qt::red)); // empty under a text
        // Task A, untouched by the later calls, keeps what it had.
        QCOMPARE(a->child(0)->text(1), QString("6000x4000"));
    }

    void resolutionsArriveQueuedFromAnotherThread()
    {
        TestTree tree;
        fill(tree, {{"A1", "A2"}});
        // sender lives in the worker thread, so the lambda runs there; BlockingQueuedConnection
        // waits until the lambda has queued its call to the tree.
        QObject sender;
        QThread thread;
        sender.moveToThread(&thread);
        thread.start();
        QMetaObject::invokeMethod(&sender, [&tree] {
            QMetaObject::invokeMethod(&tree, "resolutionLoaded", Qt::QueuedConnection, Q_ARG(int, 0),
                                      Q_ARG(QList<QString>, QList<QString>() << "10x10" << "10x10"));
        }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        // QTRY_COMPARE spins the event loop, which delivers the queued call in the tree's thread.
        QTRY_COMPARE(tree.topLevelItem(0)->child(1)->text(1), QString("10x10"));
    }

    void keys()
    {
        TestTree tree;
        fill(tree, {{"A1", "A2"}});
        tree.show();
        QTreeWidgetItem* a2 = tree.topLevelItem(0)->child(1);
        tree.setCurrentItem(a2);
        // None of Up, Down or Home moves the current row away from A2 or clears its selection.
        QTest::keyClick(&tree, Qt::Key_Up);
        QTest::keyClick(&tree, Qt::Key_Down);
        QTest::keyClick(&tree, Qt::Key_Home);
        QCOMPARE(tree.currentItem(), a2);
        QVERIFY(a2->isSelected());
        // Escape clears the selection.
        QTest::keyClick(&tree, Qt::Key_Escape);
        QVERIFY(tree.selectedItems().isEmpty());
    }

    // F2 on a file row edits its task's bare name; Return keeps a valid name, Esc (sent to the
    // tree or, as the user presses it, to the editor) puts the old name back.
    void renameByKeys()
    {
        TestTree tree;
        fill(tree, {{"A1", "A2"}, {"B1"}});
        tree.show();
        // Active, so that the focus moves between the editor and the tree as it does for the user.
        tree.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&tree));
        QTreeWidgetItem* task = tree.topLevelItem(0);
        // Presses F2 on a row and types over the name it shows; the editor, or null when none
        // opened with the focus.
        QString shown;
        auto typeName = [&tree, &shown](QTreeWidgetItem* row, const QString& typed) {
            tree.setCurrentItem(row);
            QTest::keyClick(&tree, Qt::Key_F2);
            QCoreApplication::processEvents();
            QLineEdit* editor = openEditor(tree);
            if (editor && editor->hasFocus()) {
                shown = editor->text();
                editor->selectAll();
                QTest::keyClicks(editor, typed);
            }
            return editor && editor->hasFocus() ? editor : nullptr;
        };

        QLineEdit* editor = typeName(task->child(1), "Evening burst");
        QVERIFY(editor);
        // The editor shows the task's bare name, not its caption, even though F2 was pressed on a
        // file row.
        QCOMPARE(shown, QString("Telvo_A1"));
        QCOMPARE(editor->height(), 21); // 20 high, its top moved up by one
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        // Return commits: the name changes and the caption is rebuilt with the file count of two.
        QCOMPARE(task->text(10), QString("Evening burst"));
        QCOMPARE(task->text(0), QString("Evening burst.dng  (2)"));

        QVERIFY(typeName(task, "Other"));
        // Escape is sent to the tree, not to the editor.
        QTest::keyClick(&tree, Qt::Key_Escape);
        QCoreApplication::processEvents();
        QCOMPARE(task->text(10), QString("Evening burst"));
        QCOMPARE(task->text(0), QString("Evening burst.dng  (2)"));

        // This time Escape is pressed in the editor itself, as the user does.
        editor = typeName(task, "Typed then dropped");
        QVERIFY(editor);
        QTest::keyClick(editor, Qt::Key_Escape);
        QCoreApplication::processEvents();
        QCOMPARE(task->text(10), QString("Evening burst"));
        QCOMPARE(task->text(0), QString("Evening burst.dng  (2)"));
        // The editing has ended: a later close changes nothing.
        tree.closeItemEditor();
        QCOMPARE(task->text(10), QString("Evening burst"));
        // None of these renames was refused.
        QVERIFY(tree.refusals.isEmpty());
    }

    // A task's name becomes its output file's name: names that would leave the output folder,
    // or clash with another task's output file, are refused and the old name stays.
    void renameRules_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("refused");
        QTest::newRow("plain") << "Sunset 2" << "Sunset 2" << false;
        // The task's own name in another case is accepted.
        QTest::newRow("own name in other case") << "TELVO_A1" << "TELVO_A1" << false;
        QTest::newRow("unicode") << QString::fromUtf8("日落") << QString::fromUtf8("日落") << false;
        QTest::newRow("empty") << "" << "Telvo_A1" << true;
        QTest::newRow("blanks") << "   " << "Telvo_A1" << true;
        // Whitespace beyond ASCII also counts as empty.
        QTest::newRow("no-break spaces") << QString::fromUtf8("\u00a0\u3000") << "Telvo_A1" << true;
        QTest::newRow("slash") << "../../etc/x" << "Telvo_A1" << true;
        QTest::newRow("backslash") << "a\\b" << "Telvo_A1" << true;
        QTest::newRow("line feed") << "a\nb" << "Telvo_A1" << true;
        QTest::newRow("tab") << "a\tb" << "Telvo_A1" << true;
        QTest::newRow("dot") << "." << "Telvo_A1" << true;
        QTest::newRow("dot dot") << ".." << "Telvo_A1" << true;
        // Names clash regardless of case, just as the counters in namesAndCaptions do.
        QTest::newRow("another task's name") << "Telvo_B1" << "Telvo_A1" << true;
        QTest::newRow("another task's name, other case") << "telvo_b1" << "Telvo_A1" << true;
    }

    void renameRules()
    {
        QFETCH(QString, typed);
        QFETCH(QString, name);
        QFETCH(bool, refused);
        TestTree tree;
        fill(tree, {{"A1", "A2"}, {"B1"}});
        tree.show();
        QTreeWidgetItem* task = tree.topLevelItem(0);
        tree.setCurrentItem(task);
        tree.renameCurrentItem();
        // While the editor is open, column 0 shows the bare name, without suffix and count.
        QCOMPARE(task->text(0), QString("Telvo_A1"));
        // What the editor commits lands in column 0; closing the editor decides.
        QLineEdit* editor = openEditor(tree);
        QVERIFY(editor);
        editor->setText(typed);
        tree.closeItemEditor();
        QCoreApplication::processEvents();
        QCOMPARE(task->text(10), name);
        // The caption follows the name: two files, so (2).
        QCOMPARE(task->text(0), name + ".dng  (2)");
        QCOMPARE(tree.refusals.size(), refused ? 1 : 0);
        // Only the empty-name refusal has its message checked; other refusals are only counted.
        if (refused && typed.trimmed().isEmpty())
            QCOMPARE(tree.refusals.first(), QString("The task name must not be empty."));
        // The other task is never touched.
        QCOMPARE(tree.topLevelItem(1)->text(10), QString("Telvo_B1"));
    }

    void renameClosesWhenAnotherRowIsChosen()
    {
        TestTree tree;
        fill(tree, {{"A1"}, {"B1"}});
        tree.show();
        QTreeWidgetItem* task = tree.topLevelItem(0);
        tree.setCurrentItem(task);
        tree.renameCurrentItem();
        QLineEdit* editor = openEditor(tree);
        QVERIFY(editor);
        editor->setText("Chosen");
        // Choosing another row ends the edit and keeps what was typed.
        tree.setCurrentItem(tree.topLevelItem(1));
        QCoreApplication::processEvents();
        QCOMPARE(task->text(10), QString("Chosen"));
    }
};

QUORVEL_WINDOW_TEST_MAIN(TreeTest)
#include "window_tree_test.moc"
