/*
 * Tests the main window class `Quorvel` through `OpenWindow`, a subclass whose `using`
 * declarations expose the protected form, language mode, About dialog, language slots and worker
 * to the tests. Each test builds its own window after `init` has reset the settings and default
 * locale, so no result depends on an earlier test. The tests cover the form's layout and
 * meta-method table, settings read at construction, dragging, language choice and retranslation,
 * link buttons, the About dialog, logging of show events, and the worker thread. The worker tests
 * also check how the worker is stopped, including during a running render.
 */
#include <QDialogButtonBox>
#include <QMetaMethod>
#include <QPushButton>
#include <QFileInfo>
#include <QMouseEvent>
#include <QThreadPool>
#include <QSettings>

#include <atomic>
#include <memory>

#include "about.h"
#include "quorvel.h"
#include "systeminfo.h"
#include "version.h"
#include "quiet_systeminfo.h"
#include "window_testenv.h"

// Opens the window's protected state to the tests.
class OpenWindow : public Quorvel
{
public:
    using Quorvel::languageMode;
    using Quorvel::ui;
    using Quorvel::aboutDialog;
    using Quorvel::on_actionLanguage_Chinese_triggered;
    using Quorvel::on_actionLanguage_English_triggered;
    using Quorvel::worker;
};


// Holds one `QuietSystemInfo` for the whole run; its address is handed to `Quorvel` in
// `initTestCase`, so it must outlive every window the tests build.
class ShellTest : public QObject
{
    Q_OBJECT

    QuietSystemInfo info;

private slots:
    // Runs once, before any test builds a window, so every window reads its system details from
    // this member.
    void initTestCase() { Quorvel::setSystemInfoProvider(&info); }

    void init()
    {
        // Runs before each test function; clearing the settings keeps keys such as `Language`,
        // `output_dir`, `home_host` and `Version` set by one test from reaching the next.
        QSettings().clear();
        // Written again after the clear, since the clear also removes this key.
        QSettings().setValue("banner_feed_url", "http://127.0.0.1:9"); // no traffic leaves the machine
        // `languageSetting` changes the default locale, so it is reset here to keep the
        // unset-language case of later tests on English.
        QLocale::setDefault(QLocale(QLocale::English));
    }

    // Equal minimum and maximum sizes mean the window cannot be resized; the test also expects the
    // constructor alone, with no `show()` call, to leave it visible.
    void formAndSize()
    {
        OpenWindow window;
        QCOMPARE(window.minimumSize(), QSize(801, 600));
        QCOMPARE(window.maximumSize(), QSize(801, 600));
        QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(window.isVisible());
        QCOMPARE(window.objectName(), QString("QuorvelClass"));
        const char* const names[] = {
            "actionLanguage_Chinese", "actionLanguage_English", "actionFeedback", "actionAbout",
            "centralWidget", "horizontalWidgetTool", "widgetTopTool", "horizontalLayout_5", "widget",
            "horizontalWidget_2", "menuBar", "menu_4", "menu", "toolButtonMin", "toolButtonClose",
            "horizontalWidget_Menu", "widget_Menu", "pushButton_AddFile", "pushButton_Rename",
            "pushButton_DeleteFile", "pushButton_ClearAll", "ToollineTop", "Toollinebottom", "pushButton_home",
            "pushButton_facebook", "pushButton_webchat", "pushButton_weibo", "horizontalWidget_Bottom", "widget_2",
            "label", "lineEdit_OutputPath", "pushButton_Render", "toolButton_OutputPath", "line",
            "pushButton_link_Home", "stackedWidget", "page", "horizontalLayout_3", "horizontalLayout_tree",
            "treeWidget", "line_2", "widget_Explain", "verticalLayout", "widget_English", "horizontalLayout_2",
            "label_English", "widget_Chinese", "horizontalLayout_4", "label_Chinese", "page_Default", "page_2",
            "horizontalLayoutWidget", "horizontalLayoutMain", "Toolline_page2_Bottom", "widget_7",
            "progressBar_Total", "label_TotalProgress", "label_CurrentProgress", "label_2", "progressBar_Current",
            "label_ProcessFn", "Toolline_page2_Bottom_mid", "Toolline_page2_Bottom_2"};
        // The object name is passed as the failure message, so a missing child is reported by
        // name.
        for (const char* name : names)
            QVERIFY2(window.findChild<QObject*>(name), name);
        // Checks that the form promoted the tree to its drag-aware subclass, which the worker
        // tests use through `addTaskItem` and `addFileItem`.
        QCOMPARE(window.ui.treeWidget->metaObject()->className(), "DragTreeWidget");
        QCOMPARE(window.ui.stackedWidget->currentWidget(), window.ui.page_Default);
        QCOMPARE(window.ui.stackedWidget->widget(0), window.ui.page);
        QCOMPARE(window.ui.stackedWidget->widget(2), window.ui.page_2);
        QVERIFY(!window.ui.pushButton_link_Home->isVisible());
        QCOMPARE(window.ui.label_CurrentProgress->text(), QString("0%"));
        QCOMPARE(window.ui.label_TotalProgress->text(), QString("0%"));
        QCOMPARE(window.ui.treeWidget->columnWidth(0), 330);
        QCOMPARE(window.ui.treeWidget->headerItem()->text(0), QString("name"));
        QCOMPARE(window.ui.treeWidget->headerItem()->text(1), QString("resolution"));
        QVERIFY(window.acceptDrops());
        // Stacking, bottom to top: the pages, the title strip, the tool row, the bottom bar, the
        // share popup (so the tool row covers the strip's lowest rows and the popup the pages).
        const QObjectList stack = window.ui.centralWidget->children();
        // Sibling order in `children()` is painting order, so a later child covers an earlier one
        // where they overlap.
        const QList<QObject*> order = {window.ui.stackedWidget, window.ui.horizontalWidgetTool,
                                       window.ui.horizontalWidget_Menu, window.ui.horizontalWidget_Bottom,
                                       window.ui.pushButton_link_Home};
        // Each pair must be strictly increasing; a child missing from the list gives index -1, so
        // the first element of a pair can never be missing and still pass.
        for (int i = 1; i < order.size(); ++i)
            QVERIFY(stack.indexOf(order[i - 1]) < stack.indexOf(order[i]));
        // A progress change shows on its label through the form's connection.
        window.ui.progressBar_Total->setValue(42);
        // Only the prefix is checked, so the label may add a suffix such as a percent sign.
        QVERIFY(window.ui.label_TotalProgress->text().startsWith("42"));
    }

    void methodTable()
    {
        // The exact signatures in declaration order; the list has 31 entries, so the index check
        // below expects entry 24 to be `getFileMD5(QString)`.
        const QStringList expected = {
            "downloadcomplete()", "jobCanceled(int,QString)", "jobProgress(int,int,float,float)",
            "on_actionAbout_triggered()", "on_actionFeedback_triggered()", "on_toolButtonMin_clicked()",
            "on_toolButtonClose_clicked()", "showEvent(QShowEvent*)", "on_toolButton_OutputPath_clicked()",
            "on_lineEdit_OutputPath_textChanged()", "on_pushButton_Render_clicked()",
            "on_pushButton_Rename_clicked()", "on_pushButton_DeleteFile_clicked()",
            "on_pushButton_ClearAll_clicked()", "on_pushButton_AddFile_clicked()",
            "on_pushButton_link_Home_clicked()", "on_pushButton_home_clicked()",
            "on_pushButton_facebook_clicked()", "on_pushButton_webchat_clicked()",
            "on_pushButton_weibo_clicked()", "on_progressBar_Current_valueChanged(int)",
            "on_progressBar_Total_valueChanged(int)", "finishedSlot(QNetworkReply*)", "SelectChanged(int)",
            "getFileMD5(QString)", "defaultCarouseImage()", "on_actionLanguage_Chinese_triggered()",
            "on_actionLanguage_English_triggered()", "addImage(QString,QString)", "openUrl(QString)",
            "dropDNGEvent(QDropEvent*)"};
        const QMetaObject& meta = Quorvel::staticMetaObject;
        QCOMPARE(meta.className(), "Quorvel");
        // `methodOffset()` skips the inherited methods, so this counts only the methods `Quorvel`
        // declares itself.
        QCOMPARE(meta.methodCount() - meta.methodOffset(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            const QMetaMethod method = meta.method(meta.methodOffset() + i);
            QCOMPARE(QString::fromLatin1(method.methodSignature()), expected[i]);
            // Only entry 0 is a signal; `jobCanceled` and `jobProgress` at indices 1 and 2 are
            // expected as slots like the rest.
            QCOMPARE(method.methodType(), i == 0 ? QMetaMethod::Signal : QMetaMethod::Slot);
            // The signal's access is not checked; every slot must be protected, which is why
            // `OpenWindow` needs `using` declarations to call two of them.
            if (i > 0)
                QCOMPARE(method.access(), QMetaMethod::Protected);
        }
        // Index 24 is `getFileMD5(QString)`, the only entry whose return type is checked.
        QCOMPARE(QString(meta.method(meta.methodOffset() + 24).typeName()), QString("QString"));
        // Confirms the one signal sits at the very start of the class's own methods.
        QCOMPARE(meta.indexOfSignal("downloadcomplete()") - meta.methodOffset(), 0);
    }

    void outputFolderRestored()
    {
        // A path with a space is restored unchanged into the line edit when the window is built.
        QSettings().setValue("output_dir", "/tmp/merged bursts");
        OpenWindow window;
        QCOMPARE(window.ui.lineEdit_OutputPath->text(), QString("/tmp/merged bursts"));
        QSettings().remove("output_dir");
        // With the key removed, the field starts empty rather than with some default folder.
        OpenWindow empty;
        QCOMPARE(empty.ui.lineEdit_OutputPath->text(), QString());
    }

    void dragByTitleStrip()
    {
        OpenWindow window;
        window.move(100, 100);
        const QPoint start = window.pos();
        // The point at y=10 is treated as inside the title strip, and y=300 later as below it.
        const QPoint inStrip(300, 10);
        // Press and release report the left button as the cause and moves report none; the held
        // buttons are passed separately, which is what decides a drag.
        auto send = [&](QEvent::Type type, const QPoint& local, const QPoint& global, Qt::MouseButtons held) {
            QMouseEvent event(type, local, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                              Qt::NoModifier);
            QApplication::sendEvent(&window, &event);
        };
        // The global position is the window's origin plus the local point, as a real event would
        // carry.
        send(QEvent::MouseButtonPress, inStrip, start + inStrip, Qt::LeftButton);
        send(QEvent::MouseMove, inStrip + QPoint(40, 25), start + inStrip + QPoint(40, 25), Qt::LeftButton);
        // The window follows the mouse by the same delta: a move of (40, 25) shifts the position
        // by (40, 25).
        QCOMPARE(window.pos(), start + QPoint(40, 25));
        send(QEvent::MouseButtonRelease, inStrip + QPoint(40, 25), start + inStrip + QPoint(40, 25), Qt::NoButton);
        // The position is read back rather than computed, so a window manager adjustment does not
        // break the next check.
        const QPoint moved = window.pos();
        // Once the button is released, a move with no button held must leave the window where it
        // is.
        send(QEvent::MouseMove, inStrip + QPoint(90, 90), moved + inStrip + QPoint(90, 90), Qt::NoButton);
        QCOMPARE(window.pos(), moved);

        // A press below the title strip neither drags nor keeps the popup and About open.
        window.ui.pushButton_webchat->click();
        QVERIFY(window.ui.pushButton_link_Home->isVisible());
        window.ui.actionAbout->trigger();
        QVERIFY(window.aboutDialog->isVisible());
        const QPoint below(300, 300);
        // A press at (300, 300) falls outside the strip: it starts no drag and closes both the
        // share popup and About.
        send(QEvent::MouseButtonPress, below, moved + below, Qt::LeftButton);
        send(QEvent::MouseMove, below + QPoint(30, 30), moved + below + QPoint(30, 30), Qt::LeftButton);
        QCOMPARE(window.pos(), moved);
        QVERIFY(!window.ui.pushButton_link_Home->isVisible());
        QVERIFY(!window.aboutDialog->isVisible());
    }

    void languageSetting_data()
    {
        // Columns are the stored `Language` value, the system locale, the expected `languageMode`,
        // and the Add button text that shows which translation is active.
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<QLocale::Language>("system");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("addText");
        QTest::newRow("english") << QVariant("english") << QLocale::Chinese << 1 << "Add";
        // The stored name is matched without regard to case.
        QTest::newRow("EnGlIsH") << QVariant("EnGlIsH") << QLocale::Chinese << 1 << "Add";
        QTest::newRow("CHINESE") << QVariant("CHINESE") << QLocale::English << 0 << QString::fromUtf8("添加");
        // Mode 2 chooses no translator, and the row still expects the Chinese Add text.
        QTest::newRow("JANPANSE") << QVariant("JANPANSE") << QLocale::English << 2 << QString::fromUtf8("添加");
        QTest::newRow("unknown keeps Chinese") << QVariant("KLINGON") << QLocale::English << 0 << QString::fromUtf8("添加");
        // An unset key falls back to the system locale: Chinese gives mode 0 and, in the next row,
        // German gives mode 1.
        QTest::newRow("unset, Chinese system") << QVariant() << QLocale::Chinese << 0 << QString::fromUtf8("添加");
        QTest::newRow("unset, other system") << QVariant() << QLocale::German << 1 << "Add";
    }

    void languageSetting()
    {
        QFETCH(QVariant, setting);
        QFETCH(QLocale::Language, system);
        QFETCH(int, mode);
        QFETCH(QString, addText);
        // An invalid variant means the key stays absent; `init` has already removed it.
        if (setting.isValid())
            QSettings().setValue("Language", setting);
        QLocale::setDefault(QLocale(system));
        OpenWindow window;
        QCOMPARE(window.languageMode, mode);
        QCOMPARE(window.ui.pushButton_AddFile->text(), addText);
        // When the key was unset, both sides are invalid variants, so this also proves no default
        // was stored.
        QCOMPARE(QSettings().value("Language"), setting); // nothing written back
        if (mode == 2) {
            // No translator chosen: the notices stay as the form left them, no page picture.
            QCOMPARE(window.ui.page_Default->styleSheet(), QString());
            QVERIFY(!window.ui.widget_English->isHidden());
            QVERIFY(!window.ui.widget_Chinese->isHidden());
        } else {
            QCOMPARE(window.ui.widget_English->isHidden(), mode == 0);
            QCOMPARE(window.ui.widget_Chinese->isHidden(), mode == 1);
            // The default page's background picture is chosen per language, and so are the visible
            // notice widgets.
            QVERIFY(window.ui.page_Default->styleSheet().contains(mode == 0 ? "PlanA_cn.png" : "PlanA_en.png"));
        }
    }

    // Both translators stay installed; the texts follow the last choice, for the form's texts
    // and the code's alike.
    void switchingRetranslates()
    {
        QSettings().setValue("Language", "CHINESE");
        OpenWindow window;
        const QString zhAdd = QString::fromUtf8("添加");
        const QString zhRender = QString::fromUtf8("渲染");
        QCOMPARE(window.ui.pushButton_AddFile->text(), zhAdd);
        QCOMPARE(window.ui.pushButton_Render->text(), zhRender);

        // Choosing the language already in use leaves the stored value as `CHINESE`.
        window.on_actionLanguage_Chinese_triggered(); // already active: nothing written
        QCOMPARE(QSettings().value("Language").toString(), QString("CHINESE"));

        window.ui.actionLanguage_English->trigger();
        // The choice is stored in upper case, the same form `languageSetting` reads back without
        // regard to case.
        QCOMPARE(QSettings().value("Language").toString(), QString("ENGLISH"));
        QCOMPARE(window.ui.pushButton_AddFile->text(), QString("Add"));
        QCOMPARE(window.ui.pushButton_Render->text(), QString("Render"));
        QCOMPARE(window.ui.menu->title(), QString("Help"));
        QVERIFY(window.ui.widget_Chinese->isHidden());

        window.ui.actionLanguage_Chinese->trigger();
        QCOMPARE(window.ui.pushButton_AddFile->text(), zhAdd);
        QCOMPARE(window.ui.pushButton_Render->text(), zhRender);
        // `QObject::tr` outside the window returns Chinese, so the switch changes the
        // application's translators, not just the window's own texts.
        QCOMPARE(QObject::tr("resolution"), QString::fromUtf8("分辨率"));
        // The worker's failure suffixes are translated too.
        QCOMPARE(QCoreApplication::translate("QuorvelHelper", ": dng loading timeout"),
                 QString::fromUtf8("：加载 DNG 超时"));
        // Qt's own dialogs speak Chinese too: the file dialog and the standard buttons.
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString::fromUtf8("查找范围："));
        // A freshly built button box shows the Cancel text from Qt's own translations, which must
        // follow the switch as well.
        QCOMPARE(QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel).button(QDialogButtonBox::Cancel)->text(),
                 QString::fromUtf8("取消"));
        // The notice limits the files of a task (it spoke of downloads).
        QVERIFY(window.ui.label_Chinese->text().contains(QString::fromUtf8("单个任务的文件数不能超过16个")));
        // Makes sure the older wording about downloads is gone from the notice.
        QVERIFY(!window.ui.label_Chinese->text().contains(QString::fromUtf8("下载文件数")));

        window.ui.actionLanguage_English->trigger();
        QCOMPARE(window.ui.pushButton_AddFile->text(), QString("Add"));
        QCOMPARE(window.ui.pushButton_Render->text(), QString("Render"));
        QCOMPARE(QObject::tr("resolution"), QString("resolution"));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString("Look in:"));
        QVERIFY(!window.ui.widget_English->isHidden());
        QVERIFY(window.ui.page_Default->styleSheet().contains("PlanA_en.png"));
    }

    void links_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("expected");
        // With no `home_host` setting the home button uses its built-in host; the next row
        // overrides only the host and keeps the `referer` query.
        QTest::newRow("home") << "pushButton_home" << "https://www.brenik.example/?referer=quorvel";
        QTest::newRow("home, configured host") << "pushButton_home" << "https://home.test/?referer=quorvel";
        QTest::newRow("facebook") << "pushButton_facebook" << "https://social-a.example/brenik";
        QTest::newRow("weibo") << "pushButton_weibo" << "https://social-b.example/brenik";
    }

    void links()
    {
        QFETCH(QString, button);
        QFETCH(QString, expected);
        // This row is recognised by the host in its expected URL, so only it writes the setting
        // before the window is built.
        if (expected.contains("home.test"))
            QSettings().setValue("home_host", "home.test");
        // The recorder is created before the window so the single click is captured; the check
        // expects exactly one URL.
        UrlRecorder recorder;
        OpenWindow window;
        // The share popup is opened first so the test can confirm that clicking a link also closes
        // it.
        window.ui.pushButton_webchat->click();
        QVERIFY(window.ui.pushButton_link_Home->isVisible());
        window.findChild<QPushButton*>(button)->click();
        QCOMPARE(recorder.urls, QList<QUrl>() << QUrl(expected));
        QVERIFY(!window.ui.pushButton_link_Home->isVisible());
    }

    void noticeLinksAndPopup()
    {
        UrlRecorder recorder;
        OpenWindow window;
        // Invokes the label's `linkActivated` signal by name, as a click on a link in the notice
        // would, and expects the URL to be opened unchanged.
        QMetaObject::invokeMethod(window.ui.label_English, "linkActivated",
                                  Q_ARG(QString, "https://www.brenik.example/en/faq/?brenikId=7"));
        QCOMPARE(recorder.urls, QList<QUrl>() << QUrl("https://www.brenik.example/en/faq/?brenikId=7"));
        QVERIFY(window.ui.label_English->text().contains("/pub/adobe/dng/win/DNGConverter_10_4.exe"));
        QVERIFY(window.ui.label_Chinese->text().contains("/cn/camera-raw/kb/camera-raw-plug-supported-cameras.html"));

        // The webchat button toggles the popup: the first click shows it, the second hides it.
        window.ui.pushButton_webchat->click();
        QVERIFY(window.ui.pushButton_link_Home->isVisible());
        window.ui.pushButton_webchat->click();
        QVERIFY(!window.ui.pushButton_link_Home->isVisible());
        window.ui.pushButton_webchat->click();
        // Clicking the popup itself opens its link and hides it.
        window.ui.pushButton_link_Home->click();
        QVERIFY(!window.ui.pushButton_link_Home->isVisible());
    }

    void aboutShowsTheVersionAndClosesOnAPress()
    {
        QSettings().setValue("Version", QUORVEL_PRODUCT_VERSION);
        OpenWindow window;
        window.ui.actionAbout->trigger();
        About* about = window.aboutDialog;
        QVERIFY(about);
        QVERIFY(about->isVisible());
        QVERIFY(!about->isModal());
        QCOMPARE(about->findChild<QLabel*>("label_Ver")->text(), QString("V 1.0.7.4"));
        QCOMPARE(about->findChild<QLabel*>("label")->text(), QString("Brenik Quorvel"));
        // Any mouse press on the dialog closes it, including a right click.
        QTest::mouseClick(about, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
        QVERIFY(!about->isVisible());
        window.ui.actionAbout->trigger();
        // Triggering About again shows the same dialog object rather than building a new one.
        QCOMPARE(window.aboutDialog, about); // one and the same dialog
        QVERIFY(about->isVisible());

        QSettings().remove("Version");
        About bare;
        // With no stored version, the label keeps only the prefix.
        QCOMPARE(bare.findChild<QLabel*>("label_Ver")->text(), QString("V "));
    }

    void showEventIsLogged()
    {
        // Static because a capture-less lambda is needed to convert to a `QtMessageHandler`
        // function pointer.
        static QStringList messages;
        messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& message) { messages << message; });
        {
            // The inner scope destroys the window before the previous handler is restored, so
            // messages sent during teardown are captured too.
            OpenWindow window;
            window.hide();
            window.show();
        }
        qInstallMessageHandler(previous);
        // At least two show events are expected: one from construction and one from the explicit
        // `show()`.
        QVERIFY(messages.count("show event") >= 2);
        QVERIFY(messages.contains("running on Linux"));
        // The quotes come from `qDebug` printing a `QString`; the text is what the quiet provider
        // reports.
        QVERIFY(messages.contains("SystemVersion :  \"Test OS 64\""));
    }

    // The worker lives on a thread of its own and reports through queued connections; closing
    // stops that thread.
    void workerOnItsOwnThread()
    {
        OpenWindow window;
        QVERIFY(window.worker);
        QVERIFY(window.worker->thread() != window.thread());
        QVERIFY(window.worker->thread()->isRunning());
        // The worker's resolutions reach the tree, on the GUI thread.
        QTreeWidgetItem* task = window.ui.treeWidget->addTaskItem(QFileInfo("/p/A.NEF"), "");
        window.ui.treeWidget->addFileItem(task, QFileInfo("/p/A.NEF"), "");
        QuorvelHelper* worker = window.worker;
        // The functor runs in the worker's thread, so the signal is emitted there and has to cross
        // to the GUI thread.
        QMetaObject::invokeMethod(worker, [worker] { emit worker->resolutionLoaded(0, {"3000x2000"}); });
        // `QTRY_COMPARE` keeps the event loop running until the queued delivery lands or it times
        // out.
        QTRY_COMPARE(task->child(0)->text(1), QString("3000x2000"));
        // Column 21 of the task item keeps a copy of the resolution.
        QCOMPARE(task->text(21), QString("3000x2000"));
        // The `QPointer` turns null once the thread object is deleted, which the checks after
        // shutdown rely on.
        QPointer<QThread> thread = window.worker->thread();
        window.shutdownWorker();
        // After shutdown the window drops its worker pointer as well.
        QVERIFY(!window.worker);
        QVERIFY(thread.isNull());
    }

    // Closing during a render: the worker is stopped (the running step and the frame readers
    // end) before anything else, and nothing of it runs afterwards.
    void closingDuringARenderStopsEverything()
    {
        QTemporaryDir folder;
        QStringList inputs;
        // Three copies of one synthetic DNG give each job several input frames.
        for (int i = 0; i < 3; ++i) {
            const QString copy = folder.path() + QString("/frame%1.dng").arg(i);
            QVERIFY(QFile::copy(QString(QUORVEL_TEST_DATA_DIR) + "/dng/synthetic-rggb-1024.dng", copy));
            inputs << copy;
        }
        QList<QSharedPointer<RenderJob>> jobs;
        // Both jobs share the inputs but write different output names, so the files they leave can
        // be told apart.
        for (int i = 0; i < 2; ++i) {
            QSharedPointer<RenderJob> job(new RenderJob());
            job->out_dir = folder.path() + "/out";
            job->out_fn = QString("Telvo_%1.dng").arg(i);
            job->in_fns = inputs;
            jobs << job;
        }
        // The output folder must exist before the jobs start.
        QVERIFY(QDir().mkpath(folder.path() + "/out"));
        OpenWindow window;
        QPointer<QThread> thread = window.worker->thread();
        // The first job's progress from 0 is emitted as its load step begins.
        auto loading = std::make_shared<std::atomic_bool>(false);
        // `Qt::DirectConnection` runs the lambda in the emitting thread at the moment the signal
        // fires, not later through the GUI event loop.
        QObject::connect(window.worker, &QuorvelHelper::jobProgress, window.worker,
                         [loading](int job, int, float from, float) {
                             if (job == 0 && from == 0) *loading = true;
                         },
                         Qt::DirectConnection);
        window.worker->startJobs(jobs);
        // Shutdown is requested only once the first job's load step is under way, so it really
        // interrupts a render.
        QTRY_VERIFY(loading->load()); // the load step is under way
        window.shutdownWorker();
        QVERIFY(thread.isNull());
        // No active threads in the global pool means the frame readers have ended too.
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        // What was written is whole: a job that did not finish left no file behind.
        for (const QSharedPointer<RenderJob>& job : jobs) {
            const QString output = job->out_dir + "/" + job->out_fn;
            // An output file must exist exactly when its job reached `JobState::Done`.
            QCOMPARE(QFile::exists(output), job->state == JobState::Done);
        }
        QStringList left = QDir(folder.path() + "/out").entryList(QDir::Files);
        for (const QSharedPointer<RenderJob>& job : jobs)
            left.removeAll(job->out_fn);
        // Removing the expected output names must leave the folder empty, so an interrupted job
        // leaves no temporary or partial file behind.
        QCOMPARE(left, QStringList());
    }
};

QUORVEL_WINDOW_TEST_MAIN(ShellTest)
#include "window_shell_test.moc"
