/*
 * Tests the Prompt and PromptWindow dialogs, which are built from a kind number. It checks the
 * title, message and button texts for each kind, and which buttons and icons each kind shows. It
 * checks the answer each button or Escape leaves in answer, whether the dialog then stays open,
 * and which URLs the recorder sees opened. It also checks showInExplorer's fallbacks, that the
 * compiled resources hold every named picture, that the built translation reaches both dialogs,
 * and toGb18030's encoding. Each case builds its own parentless dialog; the only shared state, the
 * translator, is removed again inside chineseTexts.
 */
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPushButton>
#include <QImage>
#include <QTimer>
#include <QTranslator>

#include "prompt.h"
#include "resources.h"
#include "window_testenv.h"

class PromptTest : public QObject
{
    Q_OBJECT

private slots:
    // Kind 6 has no row here; promptWindowKinds covers a PromptWindow of that kind.
    void kinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("yes");
        QTest::addColumn<QString>("no");
        QTest::addColumn<bool>("yesShown");
        // yesShown is false only for kinds 7 and 8, where the confirm button is hidden and the
        // second button is the way out.
        QTest::newRow("0") << 0 << "Auto Import" << "Auto import files from the same shot?" << "Confirm" << "Cancel" << true;
        QTest::newRow("1") << 1 << "Delete" << "Are you sure to delete the file?" << "Confirm" << "Cancel" << true;
        QTest::newRow("2") << 2 << "Delete" << "Are you sure to delete the task?" << "Confirm" << "Cancel" << true;
        QTest::newRow("3") << 3 << "Clear" << "Are you sure to empty the list?" << "Confirm" << "Cancel" << true;
        QTest::newRow("4") << 4 << "Error" << "Output directory invalid" << "Confirm" << "Cancel" << true;
        QTest::newRow("5") << 5 << "Error" << "DNG Converter is not detected.\nPlease download and install. "
                           << "Download" << "Cancel" << true;
        // Kinds 7 and 8 differ here only in the second button's text.
        QTest::newRow("7") << 7 << "Error" << "Failed" << "Confirm" << "Back" << false;
        QTest::newRow("8") << 8 << "Error" << "Failed" << "Confirm" << "ok" << false;
    }

    void kinds()
    {
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QString, yes);
        QFETCH(QString, no);
        QFETCH(bool, yesShown);
        Prompt prompt(nullptr, kind);
        prompt.show();
        QCOMPARE(prompt.form.labelTitle->text(), title);
        QCOMPARE(prompt.form.textEdit_Main->text(), message);
        QCOMPARE(prompt.form.textEdit_Main->alignment(), Qt::AlignCenter);
        QCOMPARE(prompt.form.pushButton_YES->text(), yes);
        QCOMPARE(prompt.form.pushButton_NO->text(), no);
        QCOMPARE(prompt.form.pushButton_YES->isVisible(), yesShown);
        QVERIFY(prompt.windowFlags() & Qt::FramelessWindowHint);
        // Before any press the answer is 3, the same value Escape leaves, so a dialog closed
        // without a choice reads as 3.
        QCOMPARE(prompt.answer, 3);
        prompt.setMessage("replaced");
        QCOMPARE(prompt.form.textEdit_Main->text(), QString("replaced"));
    }

    void answers_data()
    {
        QTest::addColumn<int>("kind");
        // Steps are comma-separated and applied in order, e.g. "yes,esc" clicks confirm and then
        // presses Escape.
        QTest::addColumn<QString>("press"); // "yes", "no", "esc"
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("open");
        QTest::addColumn<int>("urls");
        QTest::newRow("confirm closes") << 0 << "yes" << 1 << false << 0;
        QTest::newRow("cancel closes") << 1 << "no" << 2 << false << 0;
        QTest::newRow("esc closes, answer 3") << 3 << "esc" << 3 << false << 0;
        // Kind 4's confirm records 1 but leaves the dialog open; a later Escape closes it and
        // keeps 1, while a later cancel overwrites the answer with 2.
        QTest::newRow("kind 4 confirm stays open") << 4 << "yes" << 1 << true << 0;
        QTest::newRow("kind 4 confirm then esc keeps 1") << 4 << "yes,esc" << 1 << false << 0;
        QTest::newRow("kind 4 confirm then cancel") << 4 << "yes,no" << 2 << false << 0;
        // The urls column counts the URLs opened; only kind 5's confirm opens one.
        QTest::newRow("kind 5 download opens the address") << 5 << "yes" << 1 << false << 1;
        QTest::newRow("kind 7 back") << 7 << "no" << 2 << false << 0;
        QTest::newRow("kind 8 esc") << 8 << "esc" << 3 << false << 0;
    }

    void answers()
    {
        QFETCH(int, kind);
        QFETCH(QString, press);
        QFETCH(int, answer);
        QFETCH(bool, open);
        QFETCH(int, urls);
        UrlRecorder recorder;
        Prompt prompt(nullptr, kind);
        prompt.show();
        // Waiting for exposure makes the mouse clicks and key presses reach a mapped window.
        QVERIFY(QTest::qWaitForWindowExposed(&prompt));
        for (const QString& step : press.split(',')) {
            if (step == "yes")
                QTest::mouseClick(prompt.form.pushButton_YES, Qt::LeftButton);
            else if (step == "no")
                QTest::mouseClick(prompt.form.pushButton_NO, Qt::LeftButton);
            else
                QTest::keyClick(&prompt, Qt::Key_Escape);
        }
        QCOMPARE(prompt.answer, answer);
        QCOMPARE(prompt.isVisible(), open);
        QCOMPARE(recorder.urls.size(), urls);
        // Only the end of the opened path is compared, so the host and scheme are left free.
        if (urls)
            QVERIFY(recorder.urls.first().path().endsWith("/pub/adobe/dng/win/DNGConverter_10_4.exe"));
    }

    void execReturnsWithTheAnswer()
    {
        Prompt prompt(nullptr, 2);
        // A zero-delay shot fires once exec() is running its event loop, so the click ends the
        // modal loop; without it exec() would block for good.
        QTimer::singleShot(0, &prompt, [&] { prompt.form.pushButton_YES->click(); });
        prompt.exec();
        QCOMPARE(prompt.answer, 1);
    }

    void promptWindowKinds()
    {
        // Kind 6 is the success window: confirm is shown with the ok icon, and the failure icon is
        // hidden.
        PromptWindow done(nullptr, 6);
        done.show();
        QCOMPARE(done.form.labelTitle->text(), QString("Info"));
        QCOMPARE(done.form.textEdit_Main->text(), QString("Completed"));
        QCOMPARE(done.form.pushButton_YES->text(), QString("Open Folder"));
        QCOMPARE(done.form.pushButton_NO->text(), QString("Back"));
        QVERIFY(done.form.pushButton_YES->isVisible());
        QVERIFY(done.form.label_ok->isVisible());
        QVERIFY(!done.form.label_no->isVisible());

        // Kind 8 is the failure window: setMessage after show() replaces the default text, confirm
        // is hidden, and only the failure icon shows.
        PromptWindow failed(nullptr, 8);
        failed.show();
        failed.setMessage("write dng failed");
        QCOMPARE(failed.form.labelTitle->text(), QString("Info"));
        QCOMPARE(failed.form.textEdit_Main->text(), QString("write dng failed"));
        QCOMPARE(failed.form.pushButton_NO->text(), QString("Back"));
        QVERIFY(!failed.form.pushButton_YES->isVisible());
        QVERIFY(!failed.form.label_ok->isVisible());
        QVERIFY(failed.form.label_no->isVisible());
    }

    // "Open Folder" shows the folder each time and leaves the dialog open; "Back" and the title
    // strip's button close it. A path with blanks and quotes stays one path.
    void openFolderAndClose_data()
    {
        QTest::addColumn<QString>("closer");
        QTest::newRow("back") << "back";
        QTest::newRow("tool button") << "tool";
    }

    void openFolderAndClose()
    {
        QFETCH(QString, closer);
        UrlRecorder recorder;
        QTemporaryDir base;
        // Blanks, quotes and an ampersand in the name must still reach the desktop as one
        // local-file URL.
        const QString folder = base.path() + "/out \"x\" & y";
        QVERIFY(QDir().mkpath(folder));
        PromptWindow window(nullptr, 6);
        window.folderPath = folder;
        window.show();
        // Two clicks give two URLs, which shows that Open Folder leaves the dialog open.
        QTest::mouseClick(window.form.pushButton_YES, Qt::LeftButton);
        QTest::mouseClick(window.form.pushButton_YES, Qt::LeftButton);
        QCOMPARE(window.answer, 1);
        QVERIFY(window.isVisible());
        QCOMPARE(recorder.urls, QList<QUrl>() << QUrl::fromLocalFile(folder) << QUrl::fromLocalFile(folder));
        // The cast gives both branches of the conditional one pointer type.
        QTest::mouseClick(closer == "back" ? static_cast<QWidget*>(window.form.pushButton_NO)
                                           : static_cast<QWidget*>(window.form.toolButton),
                          Qt::LeftButton);
        // Both closers leave answer 2.
        QCOMPARE(window.answer, 2);
        QVERIFY(!window.isVisible());
    }

    void showInExplorerPaths_data()
    {
        QTest::addColumn<QString>("item");   // relative to a temporary folder
        QTest::addColumn<QString>("opened"); // what the desktop is asked to open
        QTest::newRow("folder") << "a b" << "a b";
        // Without a file manager to select it, a file falls back to opening the folder that holds
        // it.
        QTest::newRow("file, no file manager: its folder") << "a b/c \"d\".dng" << "a b";
        // A path that does not exist also opens its folder, and its shell characters stay plain
        // text.
        QTest::newRow("missing path: its folder") << "a b/gone;rm -rf x" << "a b";
    }

    void showInExplorerPaths()
    {
        QFETCH(QString, item);
        QFETCH(QString, opened);
        UrlRecorder recorder;
        QTemporaryDir base;
        QVERIFY(QDir().mkpath(base.path() + "/a b"));
        QFile file(base.path() + "/a b/c \"d\".dng");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        showInExplorer(nullptr, base.path() + "/" + item);
        QCOMPARE(recorder.urls, QList<QUrl>() << QUrl::fromLocalFile(base.path() + "/" + opened));
    }

    // Every picture the forms and the window name is compiled in: a missing one would leave a
    // button or a page blank without any error.
    void picturesArePresent()
    {
        // Resources are registered before loading; a failed load gives a null QImage, and QVERIFY2
        // then names the missing file.
        initQuorvelResources();
        const QStringList names = {
            "minimize_nor.png", "minimize_hov.png", "minimize_pre.png", "delete_nor.png", "delete_hov.png",
            "delete_pre.png", "home_nor.png", "home_hov.png", "home_pre.png", "facebook_nor.png",
            "facebook_hov.png", "facebook_pre.png", "wechat_nor.png", "wechat_hov.png", "wechat_pre.png",
            "webo_nor.png", "webo_hov.png", "webo_pre.png", "btn_documentpath.png", "documentpath_hov.png",
            "documentpath_pre.png", "documentpath_una.png", "Triangle_right.png", "Triangle_down.png",
            "WidgetBg.png", "icon_complete.png", "fail.png", "AboutLogo.png", "breniklogo.png", "qrcode.jpg",
            "PlanA_cn.png", "PlanA_en.png"};
        for (const QString& name : names)
            QVERIFY2(!QImage(":/Quorvel/Resources/" + name).isNull(), qPrintable(name));
    }

    // The translation built beside the program gives the prompts their Chinese texts.
    void chineseTexts()
    {
        QTranslator chinese;
        QVERIFY(chinese.load(QString(QUORVEL_BIN_DIR) + "/Quorvel_zh.qm"));
        // Texts are fixed when the dialogs are built, so removing the translator right after both
        // are built keeps later tests in English while these checks still hold.
        QCoreApplication::installTranslator(&chinese);
        Prompt prompt(nullptr, 5);
        PromptWindow window(nullptr, 6);
        QCoreApplication::removeTranslator(&chinese);
        QCOMPARE(prompt.form.labelTitle->text(), QString::fromUtf8("错误"));
        QCOMPARE(prompt.form.pushButton_YES->text(), QString::fromUtf8("下载"));
        QCOMPARE(window.form.pushButton_YES->text(), QString::fromUtf8("打开文件夹"));
        QCOMPARE(window.form.textEdit_Main->text(), QString::fromUtf8("已完成"));
    }

    void gb18030_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ascii") << "job #3 canceled" << QByteArray("job #3 canceled");
        QTest::newRow("two-byte") << QString::fromUtf8("中文") << QByteArray("\xD6\xD0\xCE\xC4");
        QTest::newRow("four-byte") << QString::fromUcs4(U"\U00020000") << QByteArray("\x95\x32\x82\x36");
        // Conversion ends at the first null character, so "ab\0cd" yields only "ab".
        QTest::newRow("stops at zero") << QString("ab") + QChar(0) + "cd" << QByteArray("ab");
    }

    void gb18030()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        const std::string converted = toGb18030(text);
        // Building the QByteArray with an explicit size compares the exact length, embedded zeros
        // included.
        QCOMPARE(QByteArray(converted.data(), int(converted.size())), bytes);
    }
};

QUORVEL_WINDOW_TEST_MAIN(PromptTest)
#include "window_prompt_test.moc"
