// Adding files to the task tree: by the Add button's dialog and by drops, grouped by resolution
// and by burst name, with the resolution check, the 16-file limit, Delete and Clear all.

#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>

#include "render_support.h"

namespace {

// Reads the resolution column of a file row, which holds text such as "64x48" for the frames
// written in initTestCase.
QString resolution(QTreeWidgetItem* item)
{
    return item->text(DragTreeWidget::ResolutionColumn);
}

// Sends a drag-enter and a drop of the URLs to the window; returns whether the drag was accepted.
bool dragAndDrop(OpenWindow& window, const QList<QUrl>& urls)
{
    // The events keep only a pointer to this mime data, so it must outlive both of them, which it
    // does by living until the function returns.
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Qt events start out accepted, so clearing the flag first makes the return value show only
    // whether dragEnterEvent accepted the drag.
    enter.setAccepted(false);
    window.dragEnterEvent(&enter);
    // The drop is sent whether or not the drag was accepted, so a refused drag also shows that its
    // drop adds no task.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    window.dropEvent(&drop);
    return enter.isAccepted();
}

} // namespace

// Q_OBJECT in a .cpp file needs the generated addfiles_test.moc included at the end, as the last
// line does.
class AddFilesTest : public QObject
{
    Q_OBJECT

    QuietSystemInfo info;
    QTemporaryDir folder;
    // big1 and big2 are 64 by 48 and small is 48 by 32, so small splits any run of the other two
    // into separate tasks.
    QString big1, small, big2; // two resolutions, names that are not burst names

private slots:
    void initTestCase()
    {
        Quorvel::setSystemInfoProvider(&info);
        // The test relies on the returned paths following the order of the given names.
        const QStringList big = writeSampleFrames(folder.path(), {"big-one.dng", "big-two.DNG"}, 64, 48);
        big1 = big[0];
        big2 = big[1];
        small = writeSampleFrames(folder.path(), {"small.dng"}, 48, 32).first();
    }

    // Runs before every test function, so each window starts from the settings resetWindowSettings
    // leaves and not from values an earlier test stored, such as input_dir.
    void init() { resetWindowSettings(); }

    void burstNames_data()
    {
        // The rows pin down the burst name rule: exactly four parts split by underscores, a first
        // part of four characters, no empty part, and a last part of two characters whose value is
        // at most 6. Letters count as 0, so "XY" passes while "07" fails.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("burst");
        QTest::newRow("burst") << "ABCD_20180806_120000_01" << true;
        QTest::newRow("last part 06") << "ABCD_20180806_120000_06" << true;
        QTest::newRow("last part 07") << "ABCD_20180806_120000_07" << false;
        QTest::newRow("letters read as 0") << "ABCD_20180806_120000_XY" << true;
        QTest::newRow("first part of 2") << "AB_20180806_120000_01" << false;
        QTest::newRow("last part of 1") << "ABCD_20180806_120000_1" << false;
        QTest::newRow("five parts") << "ABCD_20180806_120000_01_x" << false;
        QTest::newRow("empty part") << "ABCD__120000_01" << false;
    }
    void burstNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, burst);
        QCOMPARE(Quorvel::isBurstName(name), burst);
    }

    void resolutionProbe_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        QTest::newRow("small crop") << small << "48x32";
        // Adjacent string literals join at compile time, so QUORVEL_TEST_DATA_DIR must expand to a
        // string literal.
        QTest::newRow("real phone DNG") << QUORVEL_TEST_DATA_DIR "/dng/lg-g4-linearraw-lossy.dng" << "600x338";
        // Only DNG files give a resolution; another raw format, a missing path and a folder all
        // give an empty text.
        QTest::newRow("raw file that is no DNG") << QUORVEL_TEST_DATA_DIR "/raw/nikon-d1.NEF" << "";
        QTest::newRow("missing file") << folder.filePath("missing.dng") << "";
        QTest::newRow("folder") << folder.path() << "";
    }
    void resolutionProbe()
    {
        QFETCH(QString, path);
        QFETCH(QString, text);
        QCOMPARE(Quorvel::resolutionText(path), text);
    }

    // Consecutive files share a task until another resolution opens a new one.
    void filesOfTwoResolutionsMakeTasks()
    {
        OpenWindow window;
        ScriptedDialogs dialogs;
        // With big, small, big the run is split twice, giving three tasks. Each task is named
        // "Telvo_" plus the base name of its first file, and big-two does not join big-one because
        // small lies between them.
        dialogs.files = QStringList{big1, small, big2};
        window.on_pushButton_AddFile_clicked();
        QCOMPARE(window.layout(), QStringList({"Telvo_big-one: big-one.dng", "Telvo_small: small.dng",
                                               "Telvo_big-two: big-two.DNG"}));
        QCOMPARE(resolution(window.task(0)->child(0)), QString("64x48"));
        QCOMPARE(window.task(1)->text(DragTreeWidget::TaskResolutionColumn), QString("48x32"));
        // Page 0 is the one these tests expect while tasks exist; drops and deleteAndClear expect
        // page 1 once none are left.
        QCOMPARE(window.ui.stackedWidget->currentIndex(), 0);
        QCOMPARE(window.enabledWidgets(), QString("111111"));
        QCOMPARE(dialogs.asked.size(), 1);
        // The second '|' field is the dialog's starting folder. It is empty here because no
        // input_dir is stored after init, and inputDirStoresTheFirstChosenFile reads it with
        // section('|', 1, 1).
        QVERIFY(dialogs.asked[0].startsWith("Select||Raw Files (*.DNG *.3FR "));
        QVERIFY(dialogs.asked[0].endsWith(" *.X3F);;All Files (*.*)"));

        // The same file again, with nothing selected, opens a new task that holds it again.
        window.tree()->setCurrentItem(nullptr);
        // The same path chosen twice yields one file in one new task, and the name clash with the
        // first task adds "(1)".
        dialogs.files = QStringList{big1, big1};
        window.on_pushButton_AddFile_clicked();
        QCOMPARE(window.layout().mid(3), QStringList({"Telvo_big-one(1): big-one.dng"}));
    }

    void inputDirStoresTheFirstChosenFile()
    {
        OpenWindow window;
        ScriptedDialogs dialogs;
        const QString before = QDir::currentPath();
        // The relative name "small.dng" resolves against the current folder. The stored value is
        // expected as an absolute path, and the folder is restored at once so later tests do not
        // resolve against it.
        QDir::setCurrent(folder.path());
        dialogs.files = QStringList{"small.dng", big1};
        window.on_pushButton_AddFile_clicked();
        QDir::setCurrent(before);
        QCOMPARE(QSettings().value("input_dir").toString(), folder.filePath("small.dng"));

        // The next dialog starts there; cancelled, it changes nothing.
        dialogs.files.clear();
        const QStringList tasks = window.layout();
        window.on_pushButton_AddFile_clicked();
        QCOMPARE(dialogs.asked[1].section('|', 1, 1), folder.filePath("small.dng"));
        QCOMPARE(window.layout(), tasks);
        QCOMPARE(QSettings().value("input_dir").toString(), folder.filePath("small.dng"));
    }

    // Files added while a file row is selected go into its task, with the resolution check and
    // the limit of 16 files; a selected task row is no target.
    void addingIntoTheSelectedTask_data()
    {
        QTest::addColumn<int>("filesInTask");
        QTest::addColumn<QString>("select"); // "file" or "task"
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<int>("filesAfter");
        QTest::addColumn<int>("tasksAfter");
        QTest::addColumn<int>("promptKind"); // -1: none
        QTest::addColumn<QString>("message");
        // One file of another resolution refuses the whole addition, big2 included, and shows a
        // single prompt of kind 7.
        QTest::newRow("another resolution") << 1 << "file" << QStringList{"small", "big2"} << 1 << 1 << 7
                                            << "Input file's resolution is different from the task.";
        QTest::newRow("same resolution") << 1 << "file" << QStringList{"big2"} << 2 << 1 << -1 << "";
        // From 15 files, only one of the three added fits under the limit of 16, and the overflow
        // shows a single prompt of kind 8.
        QTest::newRow("15 files plus 3") << 15 << "file" << QStringList{"c0", "c1", "c2"} << 16 << 1 << 8
                                         << "The number of files in one task is limited to 16.";
        // With the task row selected, small starts a second task without a prompt.
        QTest::newRow("task row selected") << 1 << "task" << QStringList{"small"} << 1 << 2 << -1 << "";
    }
    void addingIntoTheSelectedTask()
    {
        QFETCH(int, filesInTask);
        QFETCH(QString, select);
        QFETCH(QStringList, added);
        QFETCH(int, filesAfter);
        QFETCH(int, tasksAfter);
        QFETCH(int, promptKind);
        QFETCH(QString, message);
        QTemporaryDir copies;
        QStringList first{big1};
        // Copies under distinct names give the first task filesInTask files of big1's resolution
        // that are not taken as the same file twice.
        for (int i = 1; i < filesInTask; ++i) {
            first << copies.filePath(QString("f%1.dng").arg(i));
            QFile::copy(big1, first.last());
        }
        OpenWindow window;
        window.addFiles(first, false);
        QCOMPARE(window.task(0)->childCount(), filesInTask);
        QTreeWidgetItem* selected = select == "file" ? window.task(0)->child(0) : window.task(0);
        window.tree()->setCurrentItem(selected);
        selected->setSelected(true);

        QStringList paths;
        for (const QString& name : added) {
            if (name == "small")
                paths << small;
            else if (name == "big2")
                paths << big2;
            else {
                // Any other name becomes a fresh copy of big1 in copies, of the task's resolution
                // but under a new name.
                paths << copies.filePath(name + ".dng");
                QFile::copy(big1, paths.last());
            }
        }
        PromptAnswerer answerer;
        window.addFiles(paths, false);
        QCOMPARE(window.task(0)->childCount(), filesAfter);
        QCOMPARE(window.tree()->topLevelItemCount(), tasksAfter);
        // Each row expects either exactly one prompt or none.
        QCOMPARE(answerer.seen.size(), promptKind < 0 ? 0 : 1);
        if (promptKind >= 0) {
            QCOMPARE(answerer.seen[0].kind, promptKind);
            QCOMPARE(answerer.seen[0].message, message);
        }
    }

    // A burst-named file asks once whether to import the other files of its shot.
    void burstImport_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("tasks");
        // Confirming imports the ABCD DNG siblings grouped by their last part: both _01 files
        // share a task and the _02 file gets its own. The .txt file and the WXYZ file are left
        // out.
        QTest::newRow("confirm") << "ABCD_20180806_120000_01.DNG" << 1
                                 << QStringList{"Telvo_ABCD_20180806_120000_01: ABCD_20180806_120000_01.DNG "
                                                "ABCD_20180806_120001_01.DNG",
                                                "Telvo_ABCD_20180806_120002_02: ABCD_20180806_120002_02.DNG"};
        QTest::newRow("cancel") << "ABCD_20180806_120000_01.DNG" << 2
                                << QStringList{"Telvo_ABCD_20180806_120000_01: ABCD_20180806_120000_01.DNG"};
        // Answer 3, the prompt being closed, adds only the chosen file, as a cancel does.
        QTest::newRow("closed: grouped by its own key")
            << "ABCD_20180806_120000_01.DNG" << 3
            << QStringList{"Telvo_ABCD_20180806_120000_01: ABCD_20180806_120000_01.DNG"};
        // A chosen CR2 still prompts. Once confirmed, only its DNG siblings are added and the CR2
        // itself is in no task.
        QTest::newRow("raw file confirmed: its DNG siblings only")
            << "ABCD_20180806_120003_05.CR2" << 1
            << QStringList{"Telvo_ABCD_20180806_120000_01: ABCD_20180806_120000_01.DNG "
                           "ABCD_20180806_120001_01.DNG",
                           "Telvo_ABCD_20180806_120002_02: ABCD_20180806_120002_02.DNG"};
    }
    void burstImport()
    {
        QFETCH(QString, chosen);
        QFETCH(int, answer);
        QFETCH(QStringList, tasks);
        QTemporaryDir shot;
        writeSampleFrames(shot.path(),
                          {"ABCD_20180806_120000_01.DNG", "ABCD_20180806_120001_01.DNG",
                           "ABCD_20180806_120002_02.DNG", "ABCD_20180806_120002_07.txt", "WXYZ_20180806_120000_01.DNG"},
                          32, 32);
        // Creates an empty file. The temporary QFile closes it when it is destroyed at the end of
        // the statement.
        QFile(shot.filePath("ABCD_20180806_120003_05.CR2")).open(QIODevice::WriteOnly);
        // The count of 3 covers the three ABCD DNG files, the one asked about included. It leaves
        // out the .txt file, the WXYZ file and the CR2.
        QCOMPARE(Quorvel::findBurstSiblings(shot.path(), "ABCD_20180806_120000_01").size(), 3);

        OpenWindow window;
        PromptAnswerer answerer({answer});
        window.addFiles({shot.filePath(chosen)}, false);
        QCOMPARE(answerer.seen.size(), 1);
        // The import prompt is kind 0 whatever the answer.
        QCOMPARE(answerer.seen[0].kind, 0);
        QCOMPARE(window.layout(), tasks);
    }

    void findBurstSiblingsOfAMissingFolder()
    {
        QVERIFY(Quorvel::findBurstSiblings(folder.filePath("nowhere"), "ABCD_20180806_120000_01").isEmpty());
    }

    // Delete asks per row kind; Clear all asks once; the page follows whether tasks are left.
    void deleteAndClear_data()
    {
        // The prompt kinds expected are 1 for a file in a task of several, 2 for the only file of
        // a task and 3 for Clear all. Answer 1 confirms and answer 2 cancels.
        QTest::addColumn<QString>("action"); // "file", "only file", "clear"
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("page");
        const QStringList both{"Telvo_big-one: big-one.dng big-two.DNG", "Telvo_small: small.dng"};
        QTest::newRow("file, confirmed") << "file" << 1 << 1
                                         << QStringList{"Telvo_big-one: big-one.dng", "Telvo_small: small.dng"} << 0;
        QTest::newRow("file, cancelled") << "file" << 2 << 1 << both << 0;
        QTest::newRow("only file of a task, cancelled") << "only file" << 2 << 2 << both << 0;
        QTest::newRow("only file of a task, confirmed")
            << "only file" << 1 << 2 << QStringList{"Telvo_big-one: big-one.dng big-two.DNG"} << 0;
        QTest::newRow("clear, cancelled") << "clear" << 2 << 3 << both << 0;
        QTest::newRow("clear, confirmed") << "clear" << 1 << 3 << QStringList() << 1;
    }
    void deleteAndClear()
    {
        QFETCH(QString, action);
        QFETCH(int, answer);
        QFETCH(int, kind);
        QFETCH(QStringList, after);
        QFETCH(int, page);
        OpenWindow window;
        // big2 comes before small, so both big files share task 0 and small is alone in task 1.
        window.addFiles({big1, big2, small}, true);
        window.ui.stackedWidget->setCurrentIndex(0);
        PromptAnswerer answerer({answer});
        if (action == "clear") {
            window.on_pushButton_ClearAll_clicked();
        } else {
            // "file" selects big-two, the second file of task 0, while "only file" selects small,
            // whose deletion takes its task with it.
            window.tree()->setCurrentItem(action == "file" ? window.task(0)->child(1) : window.task(1)->child(0));
            window.on_pushButton_DeleteFile_clicked();
        }
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].kind, kind);
        QCOMPARE(window.layout(), after);
        // A remaining task's name column must end with its file count in brackets, for example
        // "(1)" once big-two is deleted.
        QCOMPARE(window.task(0) ? window.task(0)->text(DragTreeWidget::NameColumn).endsWith(
                                      QString("(%1)").arg(window.task(0)->childCount()))
                                : true,
                 true);
        QCOMPARE(window.ui.stackedWidget->currentIndex(), page);

        // Nothing selected: Delete does nothing.
        window.tree()->setCurrentItem(nullptr);
        // With nothing selected, no further prompt is recorded, so the count stays 1.
        window.on_pushButton_DeleteFile_clicked();
        QCOMPARE(answerer.seen.size(), 1);
    }

    // Only files on this machine are taken from a drop; a drag of no raw file is refused.
    void drops_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("tasks");
        // The URL only has to look like a local file; notes.txt need not exist for the drop to
        // skip it.
        const QUrl text = QUrl::fromLocalFile(folder.filePath("notes.txt"));
        const QUrl remote("https://example.org/shots/IMG_0001.DNG");
        QTest::newRow("raw and text file") << QList<QUrl>{text, QUrl::fromLocalFile(small)} << true
                                           << QStringList{"Telvo_small: small.dng"};
        QTest::newRow("text file only") << QList<QUrl>{text} << false << QStringList();
        QTest::newRow("remote raw file only") << QList<QUrl>{remote} << false << QStringList();
        QTest::newRow("remote and local") << QList<QUrl>{remote, QUrl::fromLocalFile(big1)} << true
                                          << QStringList{"Telvo_big-one: big-one.dng"};
    }
    void drops()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(bool, accepted);
        QFETCH(QStringList, tasks);
        OpenWindow window;
        QCOMPARE(dragAndDrop(window, urls), accepted);
        QCOMPARE(window.layout(), tasks);
        // The page follows the result: 0 when the drop added tasks and 1 when it added none.
        QCOMPARE(window.ui.stackedWidget->currentIndex(), tasks.isEmpty() ? 1 : 0);
    }

    void noDragIsAcceptedWhileRendering()
    {
        OpenWindow window;
        // Even a local DNG is refused while the rendering flag is set; the flag is cleared again
        // before the window is destroyed.
        window.rendering = true;
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(small)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        enter.setAccepted(false);
        window.dragEnterEvent(&enter);
        QVERIFY(!enter.isAccepted());
        window.rendering = false;
    }
};

QUORVEL_WINDOW_TEST_MAIN(AddFilesTest)
#include "addfiles_test.moc"
