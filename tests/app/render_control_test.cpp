// Render control: the Render button's states, the progress arithmetic, the converter check, the
// output folder, and renders through the real worker that end in success, a stop or a failure.

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimeLine>

#include <sys/stat.h>
#include <unistd.h>

#include "render_support.h"
#include "runlog.h"

namespace {

// Every way a render of the window can end, as the tests compare it.
struct WindowState
{
    int page;
    QString button;
    QString enabled;
};

WindowState stateOf(OpenWindow& w)
{
    return {w.ui.stackedWidget->currentIndex(), w.ui.pushButton_Render->text(), w.enabledWidgets()};
}

#define COMPARE_STATE(window, page_, button_, enabled_)                                                      \
    do {                                                                                                     \
        const WindowState s = stateOf(window);                                                               \
        QCOMPARE(s.page, page_);                                                                             \
        QCOMPARE(s.button, QString(button_));                                                                \
        QCOMPARE(s.enabled, QString(enabled_));                                                              \
    } while (0)

} // namespace

class RenderControlTest : public QObject
{
    Q_OBJECT

    QuietSystemInfo info;
    QTemporaryDir folder;
    QStringList burstA, burstB;

    // A window whose tree holds the two bursts as two tasks.
    void addBursts(OpenWindow& window)
    {
        window.addFiles(burstA, true);
        window.addFiles(burstB, true);
        window.ui.stackedWidget->setCurrentIndex(0);
        QCOMPARE(window.tree()->topLevelItemCount(), 2);
    }

private slots:
    void initTestCase()
    {
        Quorvel::setSystemInfoProvider(&info);
        burstA = writeSampleFrames(folder.path(), {"a0.dng", "a1.dng", "a2.dng"}, 96, 64);
        burstB = writeSampleFrames(folder.path(), {"b0.DNG", "b1.DNG", "b2.DNG"}, 96, 64);
    }

    void init()
    {
        resetWindowSettings();
        qunsetenv("QUORVEL_DNG_CONVERTER");
    }

    void emptyTreeShowsTheEmptyPage()
    {
        OpenWindow window;
        window.ui.stackedWidget->setCurrentIndex(0);
        window.on_pushButton_Render_clicked();
        QVERIFY(!window.rendering);
        COMPARE_STATE(window, 1, "Render", "111111");
    }

    // Two tasks of three frames through the real worker: two DNGs named after the tasks, both
    // bars at 100, the success window; Back leads to the task list.
    void renderToTheEnd()
    {
        QTemporaryDir out;
        const QString outDir = out.filePath("new/sub");
        OpenWindow window;
        addBursts(window);
        window.ui.lineEdit_OutputPath->setText(outDir);
        // With QUORVEL_SCREENSHOT_DIR set, pictures of the progress page part-way and of the result.
        const QString shots = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
        QList<int> totals;
        connect(window.ui.progressBar_Total, &QProgressBar::valueChanged, [&](int v) {
            totals << v;
            if (v == 55 && !shots.isEmpty())
                window.grab().save(shots + "/render-in-progress.png");
        });
        PromptAnswerer answerer;
        QList<int> barsAtEnd;
        answerer.onShow = [&] {
            barsAtEnd << window.ui.progressBar_Current->value() << window.ui.progressBar_Total->value();
            if (!shots.isEmpty())
                QApplication::activeModalWidget()->grab().save(shots + "/render-result.png");
        };

        window.on_pushButton_Render_clicked();
        QVERIFY(window.rendering);
        QVERIFY(QFileInfo(outDir).isDir());
        COMPARE_STATE(window, 2, "Stop", "000000");
        QCOMPARE(window.ui.label_ProcessFn->text(), QString("Telvo_a0.dng"));

        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 120000);
        QCOMPARE(answerer.seen[0].type, QString("PromptWindow"));
        QCOMPARE(answerer.seen[0].kind, 6);
        QCOMPARE(answerer.seen[0].message, QString("Completed"));
        QCOMPARE(barsAtEnd, QList<int>({100, 100}));
        QCOMPARE(totals, QList<int>({5, 45, 50, 55, 95, 100}));
        QCOMPARE(window.ui.label_CurrentProgress->text(), QString("100%"));
        QCOMPARE(window.ui.label_TotalProgress->text(), QString("100%"));
        QCOMPARE(window.ui.label_ProcessFn->text(), QString("Telvo_b0.dng"));
        QCOMPARE(QDir(outDir).entryList(QDir::Files), QStringList({"Telvo_a0.dng", "Telvo_b0.dng"}));
        QCOMPARE(Quorvel::resolutionText(outDir + "/Telvo_a0.dng"), QString("96x64"));
        QVERIFY(!window.rendering);
        COMPARE_STATE(window, 2, "Back", "001000");

        window.on_pushButton_Render_clicked();
        COMPARE_STATE(window, 0, "Render", "111111");
    }

    // A missing output folder is made only through links that the kernel's protected-symlinks
    // rule would follow: below another user's link in a sticky world-writable folder, the Render
    // button makes nothing where the link points and says the folder is invalid.
    void aMissingOutputFolderIsNotMadeThroughAnotherUsersLink()
    {
        if (::geteuid() != 0)
            QSKIP("only root can give a link to another user");
        QTemporaryDir work;
        const QString shared = work.filePath("shared"), mine = work.filePath("mine"), link = shared + "/photos";
        QVERIFY(QDir().mkpath(shared) && QDir().mkpath(mine));
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        QCOMPARE(::symlink(QFile::encodeName(mine).constData(), QFile::encodeName(link).constData()), 0);
        QCOMPARE(::lchown(QFile::encodeName(link).constData(), 12345, 12345), 0);
        OpenWindow window;
        addBursts(window);
        window.ui.lineEdit_OutputPath->setText(link + "/new");
        PromptAnswerer answerer;
        window.on_pushButton_Render_clicked();
        QVERIFY(!window.rendering);
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].type, QString("Prompt"));
        QCOMPARE(answerer.seen[0].kind, int(Prompt::OutputFolderInvalid));
        QVERIFY(!QFileInfo::exists(mine + "/new"));
    }

    // Stop during a render: no new animation, "Stopping", then "Canceled" once the worker has
    // seen the request; the window is idle again after Back.
    void stopDuringARender()
    {
        QTemporaryDir out;
        OpenWindow window;
        addBursts(window);
        window.ui.lineEdit_OutputPath->setText(out.path());
        PromptAnswerer answerer;
        window.on_pushButton_Render_clicked();
        window.on_pushButton_Render_clicked();
        QVERIFY(window.stopping);
        COMPARE_STATE(window, 2, "Stopping", "000000");
        QCOMPARE(window.progressTimeLine->state(), QTimeLine::NotRunning);
        // Another click while stopping starts nothing: the same jobs, the stop still requested.
        const QList<QSharedPointer<RenderJob>> running = window.jobs;
        window.on_pushButton_Render_clicked();
        QVERIFY(window.stopping);
        QCOMPARE(window.jobs, running);
        COMPARE_STATE(window, 2, "Stopping", "000000");

        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 60000);
        QCOMPARE(answerer.seen[0].kind, 6);
        QCOMPARE(answerer.seen[0].message, QString("Canceled"));
        QVERIFY(!window.rendering && !window.stopping);
        COMPARE_STATE(window, 2, "Back", "001000");
        window.on_pushButton_Render_clicked();
        COMPARE_STATE(window, 0, "Render", "111111");
        QVERIFY(!QFileInfo::exists(out.filePath("Telvo_b0.dng")));
    }

    // The user closes the window while a render runs: the program ends as its entry ends it.
    // Closing ends the event loop (the last window is gone), then the worker is shut down;
    // after that its thread is gone and nothing of the render runs or writes any more.
    void closingTheWindowDuringARender()
    {
        QTemporaryDir out;
        OpenWindow window;
        addBursts(window);
        window.ui.lineEdit_OutputPath->setText(out.path());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        PromptAnswerer answerer;
        window.on_pushButton_Render_clicked();
        QVERIFY(window.rendering);
        QPointer<QThread> thread = window.worker->thread();
        QVERIFY(thread && thread->isRunning());

        QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
        QTimer::singleShot(0, &window, [&window] { window.close(); });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, qApp, &QCoreApplication::quit);
        watchdog.start(30000);
        QApplication::exec();
        QVERIFY(watchdog.isActive()); // the close ended the loop, not the watchdog
        QCOMPARE(lastClosed.size(), 1);
        QVERIFY(!window.isVisible());
        // Closing alone leaves the worker running: the program's entry stops it next.
        QVERIFY(thread && thread->isRunning());
        QVERIFY(window.rendering);

        window.shutdownWorker();
        QVERIFY(thread.isNull());
        QVERIFY(!window.worker);
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        QVERIFY(answerer.seen.isEmpty());
        // As in the program, no event loop runs after the shutdown; no thread writes on either.
        const QStringList written = QDir(out.path()).entryList(QDir::Files | QDir::Hidden);
        QThread::msleep(300);
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), written);
        // Only whole outputs are left, named after their tasks.
        for (const QString& name : written)
            QVERIFY2(name == "Telvo_a0.dng" || name == "Telvo_b0.dng", qPrintable(name));
    }

    // After a render the user drops more files: the task list shows, and the button says and
    // does Render (it read "Back" and started a render).
    void dropAfterARenderLeadsBackToTheTaskList()
    {
        QTemporaryDir out;
        OpenWindow window;
        addBursts(window);
        window.ui.lineEdit_OutputPath->setText(out.path());
        PromptAnswerer answerer;
        window.rendering = true;
        window.setUiEnabled(false);
        window.ui.stackedWidget->setCurrentIndex(2);
        window.jobProgress(-1, 0, 100, 100);
        window.runEnded();
        COMPARE_STATE(window, 2, "Back", "001000");

        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(burstA.first())});
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        window.dropEvent(&drop);
        COMPARE_STATE(window, 0, "Render", "111111");

        window.on_pushButton_Render_clicked();
        QVERIFY(window.rendering);
        COMPARE_STATE(window, 2, "Stop", "000000");
        window.on_pushButton_Render_clicked();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 2, 60000);
        COMPARE_STATE(window, 2, "Back", "001000");
    }

    // A language switch keeps the button's role in every state of a render.
    void languageSwitchKeepsTheButtonsRole_data()
    {
        QTest::addColumn<bool>("rendering");
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("idle") << false << false << 0 << "Render" << QString::fromUtf8("渲染");
        QTest::newRow("rendering") << true << false << 2 << "Stop" << QString::fromUtf8("停止");
        QTest::newRow("stopping") << true << true << 2 << "Stopping" << QString::fromUtf8("正在停止");
        QTest::newRow("finished") << false << false << 2 << "Back" << QString::fromUtf8("返回");
    }
    void languageSwitchKeepsTheButtonsRole()
    {
        QFETCH(bool, rendering);
        QFETCH(bool, stopping);
        QFETCH(int, page);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        OpenWindow window;
        window.rendering = rendering;
        window.stopping = stopping;
        window.ui.stackedWidget->setCurrentIndex(page);
        QCOMPARE(window.ui.pushButton_Render->text(), english);
        window.ui.actionLanguage_Chinese->trigger();
        QCOMPARE(window.ui.pushButton_Render->text(), chinese);
        window.ui.actionLanguage_English->trigger();
        QCOMPARE(window.ui.pushButton_Render->text(), english);
        window.rendering = window.stopping = false;
    }

    // A middle job without inputs fails at once while the others render: the window waits for
    // the end of the run and then shows that failure, never "Completed".
    void aFailureDuringTheRunIsWhatTheUserSees()
    {
        QTemporaryDir out;
        OpenWindow window;
        addBursts(window);
        QTreeWidgetItem* empty = window.tree()->addTaskItem(QFileInfo("empty"), QString());
        window.tree()->takeTopLevelItem(2);
        window.tree()->insertTopLevelItem(1, empty);
        window.ui.lineEdit_OutputPath->setText(out.path());
        PromptAnswerer answerer;
        QStringList outputsWhenShown;
        answerer.onShow = [&] { outputsWhenShown = QDir(out.path()).entryList(QDir::Files); };
        window.on_pushButton_Render_clicked();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 120000);
        QCOMPARE(answerer.seen[0].type, QString("PromptWindow"));
        QCOMPARE(answerer.seen[0].kind, 8);
        QCOMPARE(answerer.seen[0].message, QString("no input file"));
        // The run had ended: both other tasks were written before the failure was shown.
        QCOMPARE(outputsWhenShown, QStringList({"Telvo_a0.dng", "Telvo_b0.dng"}));
        QTest::qWait(200);
        QCOMPARE(answerer.seen.size(), 1);
        COMPARE_STATE(window, 0, "Render", "111111");
    }

    // A failed job's message and the folder that the result window opens reach the run log as
    // the text they are, in a run in Chinese (the log is UTF-8, every line of it).
    void failureAndFolderReadBackFromTheRunLog()
    {
        QTemporaryDir logs;
        const QString log = logs.filePath("run.log");
        setMessageLogPath(log);
        const QtMessageHandler previous = qInstallMessageHandler(messageHandler);
        const QString shown = folder.filePath(QString::fromUtf8("照片 Ærø"));
        int id = -1;
        {
            OpenWindow window;
            window.ui.actionLanguage_Chinese->trigger();
            window.tree()->addTaskItem(QFileInfo("empty"), QString());
            window.ui.stackedWidget->setCurrentIndex(0);
            window.ui.lineEdit_OutputPath->setText(logs.path());
            PromptAnswerer answerer;
            window.on_pushButton_Render_clicked();
            id = window.jobs.value(0)->id;
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 60000);
            QCOMPARE(answerer.seen[0].kind, 8);
            window.ui.actionLanguage_English->trigger();

            UrlRecorder urls;
            PromptWindow result(nullptr, 6);
            result.folderPath = shown;
            result.form.pushButton_YES->click();
        }
        qInstallMessageHandler(previous);
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        const QString failed = QString::fromUtf8("Debug: job #%1 canceled, 没有输入文件 (:0, )").arg(id);
        QVERIFY2(lines.contains(failed), qPrintable(lines.join('\n')));
        QVERIFY2(lines.contains("Debug: open folder " + shown + " (:0, )"), qPrintable(lines.join('\n')));
    }

    // The reports of a render drive the bars as the arithmetic says; reports outside a render
    // are ignored.
    void progressReports_data()
    {
        QTest::addColumn<int>("job");
        QTest::addColumn<float>("from");
        QTest::addColumn<float>("to");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("duration"); // -1: no animation
        QTest::addColumn<QString>("file");
        QTest::newRow("load starts") << 0 << 0.f << 10.f << 0 << 0 << 3000 << "Telvo_a0.dng";
        QTest::newRow("loaded") << 0 << 10.f << 90.f << 10 << 5 << 24000 << "Telvo_a0.dng";
        QTest::newRow("merged") << 0 << 90.f << 99.f << 90 << 45 << 2700 << "Telvo_a0.dng";
        QTest::newRow("written") << 0 << 100.f << 100.f << 100 << 50 << -1 << "Telvo_b0.dng";
        QTest::newRow("second loaded") << 1 << 10.f << 90.f << 10 << 55 << 24000 << "Telvo_b0.dng";
        QTest::newRow("second written") << 1 << 100.f << 100.f << 100 << 100 << -1 << "Telvo_b0.dng";
    }
    void progressReports()
    {
        QFETCH(int, job);
        QFETCH(float, from);
        QFETCH(float, to);
        QFETCH(int, current);
        QFETCH(int, total);
        QFETCH(int, duration);
        QFETCH(QString, file);
        OpenWindow window;
        addBursts(window);
        window.jobs = window.buildJobs(folder.path());
        window.rendering = true;
        window.ui.label_ProcessFn->clear();
        window.jobProgress(job, 2, from, to);
        QCOMPARE(window.ui.progressBar_Current->value(), current);
        QCOMPARE(window.ui.progressBar_Total->value(), total);
        QCOMPARE(window.ui.label_ProcessFn->text(), file);
        QCOMPARE(window.progressTimeLine->state() == QTimeLine::Running, duration >= 0);
        if (duration >= 0) {
            QCOMPARE(window.progressTimeLine->duration(), duration);
            QCOMPARE(window.progressTimeLine->startFrame(), int(from));
            QCOMPARE(window.progressTimeLine->endFrame(), int(to));
        }

        // While stopping the bars follow the reports without animation.
        window.stopping = true;
        window.jobProgress(job, 2, to, to + 1);
        QCOMPARE(window.ui.progressBar_Current->value(), int(to));
        QCOMPARE(window.progressTimeLine->state(), QTimeLine::NotRunning);

        // Outside a render, reports change nothing and show nothing.
        window.rendering = window.stopping = false;
        PromptAnswerer answerer;
        window.jobProgress(1, 2, 50, 60);
        window.jobProgress(-1, 0, 100, 100);
        window.jobCanceled(7, "late");
        window.runEnded();
        QTest::qWait(50);
        QCOMPARE(window.ui.progressBar_Current->value(), int(to));
        QCOMPARE(answerer.seen.size(), 0);
        window.progressTimeLine->stop();
    }

    // Only inputs that are not DNG files need the converter; when its program is missing or
    // cannot run, the render does not start.
    void converterCheck_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("converter"); // "missing", "not executable", "present"
        QTest::addColumn<bool>("starts");
        QTest::newRow("dng and DNG, no converter") << "dng" << "missing" << true;
        QTest::newRow("CR2, no converter") << "CR2" << "missing" << false;
        QTest::newRow("CR2, converter cannot run") << "CR2" << "not executable" << false;
        QTest::newRow("CR2, converter present") << "CR2" << "present" << true;
    }
    void converterCheck()
    {
        QFETCH(QString, input);
        QFETCH(QString, converter);
        QFETCH(bool, starts);
        QTemporaryDir dir;
        QString path = dir.filePath("converter");
        if (converter != "missing") {
            QFile program(path);
            QVERIFY(program.open(QIODevice::WriteOnly));
            program.write("#!/bin/sh\nexit 1\n");
        }
        if (converter == "present")
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("QUORVEL_DNG_CONVERTER", QFile::encodeName(path));
        OpenWindow window;
        if (input == "dng") {
            window.addFiles({burstA[0], burstB[0]}, true);
        } else {
            const QString raw = dir.filePath("IMG_1.CR2");
            QFile::copy(QUORVEL_TEST_DATA_DIR "/raw/canon-d30.CRW", raw);
            window.addFiles({raw}, true);
        }
        window.ui.stackedWidget->setCurrentIndex(0);
        window.ui.lineEdit_OutputPath->setText(dir.path());
        PromptAnswerer answerer;
        window.on_pushButton_Render_clicked();
        QCOMPARE(window.rendering, starts);
        if (starts) {
            QCOMPARE(window.converterPath.isEmpty(), input == "dng"); // looked for only when needed
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 60000);
            QCOMPARE(answerer.seen[0].type, QString("PromptWindow"));
            // The stand-in converter fails, so the raw task cannot load.
            QCOMPARE(answerer.seen[0].kind, input == "dng" ? 6 : 8);
        } else {
            QCOMPARE(window.converterPath, path);
            QCOMPARE(answerer.seen.size(), 1);
            QCOMPARE(answerer.seen[0].kind, 5);
            COMPARE_STATE(window, 0, "Render", "111111");
        }
    }

    // A folder that cannot be made: the render does not start, and nothing is made. As mkdir -p
    // does, no folder is made where a link whose target is missing points (a link to a share
    // that is not mounted), which would hide the output under the share once it is mounted.
    void outputFolderThatCannotBeMade_data()
    {
        QTest::addColumn<QString>("output");  // in the test's folder
        QTest::addColumn<QString>("link");    // "link" points there when not empty
        QTest::newRow("below a file") << "file/out" << "";
        QTest::newRow("a link to a folder that is missing") << "link" << "nas/photos";
        QTest::newRow("below a link to a folder that is missing") << "link/sub" << "nas/photos";
        QTest::newRow("below a relative link whose target is only partly there") << "link/sub" << "file-folder/x";
    }
    void outputFolderThatCannotBeMade()
    {
        QFETCH(QString, output);
        QFETCH(QString, link);
        QTemporaryDir dir;
        QFile(dir.filePath("file")).open(QIODevice::WriteOnly);
        QVERIFY(QDir().mkpath(dir.filePath("file-folder")));
        if (!link.isEmpty())
            QCOMPARE(::symlink(QFile::encodeName(link).constData(), QFile::encodeName(dir.filePath("link")).constData()), 0);
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        OpenWindow window;
        addBursts(window);
        window.ui.lineEdit_OutputPath->setText(dir.filePath(output));
        PromptAnswerer answerer;
        window.on_pushButton_Render_clicked();
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].kind, 4);
        QVERIFY(!window.rendering);
        COMPARE_STATE(window, 0, "Render", "111111");
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), before);
        QVERIFY(QDir(dir.filePath("file-folder")).isEmpty());
    }

    // The output folder's text is stored as an absolute path at every change.
    void outputFolderIsStoredAbsolute_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        QTest::newRow("absolute") << "/srv/photos/out" << "/srv/photos/out";
        QTest::newRow("relative") << "out/merged" << QDir::currentPath() + "/out/merged";
        QTest::newRow("empty") << "" << QDir::currentPath();
    }
    void outputFolderIsStoredAbsolute()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        OpenWindow window;
        window.ui.lineEdit_OutputPath->setText("x");
        window.ui.lineEdit_OutputPath->setText(text);
        QCOMPARE(QSettings().value("output_dir").toString(), stored);
    }

    void outputFolderChooser()
    {
        OpenWindow window;
        ScriptedDialogs dialogs;
        window.ui.lineEdit_OutputPath->setText("/before");
        dialogs.folder = QString(); // cancelled
        window.on_toolButton_OutputPath_clicked();
        QCOMPARE(window.ui.lineEdit_OutputPath->text(), QString("/before"));
        dialogs.folder = folder.path();
        window.on_toolButton_OutputPath_clicked();
        QCOMPARE(window.ui.lineEdit_OutputPath->text(), folder.path());
        QCOMPARE(dialogs.asked.last(), QString("Save||%1").arg(int(QFileDialog::ShowDirsOnly)));
    }

    // The success window's button shows the output folder (caught by the URL recorder).
    void openFolderFromTheResult()
    {
        UrlRecorder urls;
        PromptWindow result(nullptr, 6);
        result.folderPath = folder.path();
        result.form.pushButton_YES->click();
        QCOMPARE(urls.urls, QList<QUrl>({QUrl::fromLocalFile(folder.path())}));
    }
};

// As the window tests' main, but screenshots are taken on the display the test was started on.
int main(int argc, char** argv)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    TestEnvironment environment;
    if (qEnvironmentVariableIsSet("QUORVEL_SCREENSHOT_DIR") && !platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
    QApplication app(argc, argv);
    useQuorvelScope();
    RenderControlTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "render_control_test.moc"
