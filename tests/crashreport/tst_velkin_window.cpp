// Velkin's start-up and report dialog: command line, language choice, details text, and how the
// confirm button ends the program.

#include "argument.h"
#include "detaildialog.h"
#include "mainwidget.h"
#include "velkinapp.h"
#include "velkinsettings.h"
#include "velkintestsupport.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>

using VelkinTest::quorvelArguments;
using VelkinTest::runEventLoop;
using VelkinTest::setArguments;

namespace {

// The window title the form shows untranslated, and the title the Chinese translation gives it;
// the language tests compare against these two.
const QString englishTitle = QStringLiteral("Brenik Quorvel Feedback");
const QString chineseTitle = QStringLiteral("Brenik Quorvel 反馈");

// Finds a descendant of type T with this object name. Q_ASSERT stops a debug build at once when
// the form lacks the name, so a renamed widget fails here rather than at its first use.
template <typename T>
T* child(QWidget& window, const char* name)
{
    T* widget = window.findChild<T*>(QLatin1String(name));
    Q_ASSERT(widget);
    return widget;
}

// Presses the details button as a user would, then returns the plain text of the DetailDialog
// found under the window, or an empty string when the press created none.
QString detailsShown(MainWidget& window)
{
    QTest::mouseClick(child<QPushButton>(window, "detailButton"), Qt::LeftButton);
    auto* dialog = window.findChild<DetailDialog*>();
    return dialog ? dialog->findChild<QTextBrowser*>()->toPlainText() : QString();
}

// Filled by capture while startupLogging has it installed, and cleared before each run.
QStringList captured;
// Records each message in order. Warnings get the "warning: " prefix so the expected list can tell
// them apart, and every other message type is recorded bare.
void capture(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    captured << (type == QtWarningMsg ? QStringLiteral("warning: ") : QString()) + message;
}

} // namespace

class VelkinWindowTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test function, so each one starts with the eight Quorvel arguments
    // pointing at a log path. Tests that need another command line call setArguments themselves.
    void init() { setArguments(quorvelArguments(QStringLiteral("/tmp/quorvel/log/2026-12-17_05-00-00.log"))); }

    // With only the program name set, argument(0) is the only position that may be non-empty, and
    // negative or larger positions give empty strings. Positions count from the program, so the
    // second element passed to setArguments is argument(2).
    void argumentsByPosition()
    {
        setArguments({});
        for (int i = -1; i <= 9; ++i)
            QVERIFY2(i == 0 || argument(i).isEmpty(), qPrintable(QString::number(i)));
        setArguments({QString(), QStringLiteral("123"), QStringLiteral("Quorvel")});
        QCOMPARE(argument(2), QStringLiteral("123"));
        QCOMPARE(argument(3), QStringLiteral("Quorvel"));
        QCOMPARE(argument(4), QString());
    }

    // Each row gives the arguments after the program and the warnings that logStartup should add.
    // No arguments warns that no dump path was given, a log path that is not on disk warns that it
    // does not exist, and the third row passes ten positions so logging goes past position nine.
    void startupLogging_data()
    {
        QTest::addColumn<QStringList>("positions");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("no arguments") << QStringList() << QStringList{QStringLiteral("no dumpPath specified")};
        QTest::newRow("as Quorvel starts it") << quorvelArguments(QStringLiteral("/tmp/x.log"))
                                              << QStringList{QStringLiteral("dumpPath not exist")};
        QTest::newRow("existing dump path, extra arguments")
            << QStringList{QDir::tempPath(), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                           QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"),
                           QStringLiteral("ninth"), QStringLiteral("tenth")}
            << QStringList();
    }
    // capture is installed only around logStartup, so QTest's own output is not recorded. The
    // previous handler is restored before comparing, so a failure message prints normally.
    void startupLogging()
    {
        QFETCH(QStringList, positions);
        QFETCH(QStringList, warnings);
        setArguments(positions);
        captured.clear();
        const QtMessageHandler previous = qInstallMessageHandler(capture);
        logStartup();
        qInstallMessageHandler(previous);

        // Every element is logged in the debug stream's quoted form, the program first.
        QStringList expected{QStringLiteral("\"%1\"").arg(argument(0))};
        for (const QString& p : positions)
            expected << QStringLiteral("\"%1\"").arg(p);
        for (const QString& w : warnings)
            expected << QStringLiteral("warning: ") + w;
        QCOMPARE(captured, expected);
    }

    // Only the exact string "CHINESE" selects Chinese; anything else, or nothing, English.
    void languageChoice_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("chinese");
        QTest::newRow("CHINESE") << QVariant(QStringLiteral("CHINESE")) << true;
        QTest::newRow("ENGLISH") << QVariant(QStringLiteral("ENGLISH")) << false;
        QTest::newRow("JANPANSE") << QVariant(QStringLiteral("JANPANSE")) << false;
        QTest::newRow("lower case") << QVariant(QStringLiteral("chinese")) << false;
        QTest::newRow("trailing blank") << QVariant(QStringLiteral("CHINESE ")) << false;
        QTest::newRow("empty") << QVariant(QString()) << false;
        // An invalid QVariant makes the test remove the key instead of storing an empty value, so
        // the absent and empty cases stay apart.
        QTest::newRow("absent") << QVariant() << false;
    }
    void languageChoice()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, chinese);
        {
            // The settings object lives only inside this block, so its destructor has written the
            // value before VelkinSettings reads it through its own QSettings.
            auto settings = VelkinTest::quorvelSettings();
            if (stored.isValid())
                settings->setValue(QStringLiteral("Language"), stored);
            else
                settings->remove(QStringLiteral("Language"));
        }
        QCOMPARE(VelkinSettings::isChinese(VelkinSettings::language()), chinese);

        // The folder given to VelkinApp decides which translations load. Here it is the build's
        // folder, and missingTranslationShowsSourceTexts passes an empty one instead.
        VelkinApp app(QStringLiteral(QUORVEL_BIN_DIR));
        // The translator comes after the window is shown; its language change translates the form.
        QCOMPARE(app.window().windowTitle(), englishTitle);
        app.show();
        // The language change is delivered through the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        QCOMPARE(app.window().windowTitle(), chinese ? chineseTitle : englishTitle);
        QCOMPARE(child<QPushButton>(app.window(), "quitButton")->text(),
                 chinese ? QStringLiteral("确定") : QStringLiteral("Confirm"));
        // Qt's own texts follow: the standard buttons of its dialogs.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
                 chinese ? QStringLiteral("取消") : QStringLiteral("Cancel"));
    }

    // The names are cleared again afterwards so that later tests run with no default organization
    // or application, as Velkin does.
    void languageWrittenByQuorvelIsRead()
    {
        // Quorvel writes through its default scope once its names are set; Velkin sets none.
        QCoreApplication::setOrganizationName(QStringLiteral("Brenik"));
        QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));
        // A default-constructed QSettings takes its scope from the organization and application
        // names set just above.
        QSettings().setValue(QStringLiteral("Language"), QStringLiteral("CHINESE"));
        QCoreApplication::setOrganizationName(QString());
        QCoreApplication::setApplicationName(QString());
        QCOMPARE(VelkinSettings::language(), QStringLiteral("CHINESE"));
    }

    // Chinese is chosen, but the folder is empty, so no translation loads. Both the title and a
    // label keep their source texts.
    void missingTranslationShowsSourceTexts()
    {
        VelkinTest::quorvelSettings()->setValue(QStringLiteral("Language"), QStringLiteral("CHINESE"));
        QTemporaryDir empty;
        VelkinApp app(empty.path());
        app.show();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        QCOMPARE(app.window().windowTitle(), englishTitle);
        QCOMPARE(child<QLabel>(app.window(), "label_3")->text(), QStringLiteral("Email:"));
    }

    // Email appears only in the row that types one. Comments appears once the box was edited, even
    // when it ends up empty. With no arguments, StartupTime, ProductName, Version and the log path
    // come out empty.
    void detailsText_data()
    {
        QTest::addColumn<QStringList>("positions");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<bool>("deleteComment");
        QTest::addColumn<QString>("expected"); // %1 stands for the crash time
        const QString head = QStringLiteral("We specifically send the following information:\n\n");
        const QString sent = QStringLiteral(
            "What is sent is the log file of the last run, %1, together with the program version and the e-mail "
            "address and comment given above. This information will help us to identify the cause of the crash "
            "and to fix it.");
        const QString lines = QStringLiteral(
            "StartupTime: 1765950000\nVendor: Qt Project\nInstallTime: 0\nAdd-ons: \nBuildID: 0\n"
            "SecondsSinceLastCrash: 0\nProductName: Quorvel\nURL: \nTheme: \nVersion: 1.0.0.10\nCrashTime: %1\n");
        const QString log = QStringLiteral("/tmp/quorvel/log/2026-12-17_05-00-00.log");
        // sent is filled with the log path at once, which leaves the CrashTime %1 as the only
        // placeholder for detailsText to fill.
        QTest::newRow("untouched fields") << quorvelArguments(log) << QString() << QString() << false
                                          << head + lines + sent.arg(log);
        QTest::newRow("comment typed and deleted") << quorvelArguments(log) << QString() << QStringLiteral("oops")
                                                   << true << head + lines + QStringLiteral("Comments: \n") + sent.arg(log);
        QTest::newRow("email and comment")
            << quorvelArguments(log) << QStringLiteral("me@example.org") << QStringLiteral("it hung")
            << false
            << head + lines + QStringLiteral("Email: me@example.org\nComments: it hung\n") + sent.arg(log);
        QTest::newRow("no arguments")
            << QStringList() << QString() << QString() << false
            << head +
                   QStringLiteral("StartupTime: \nVendor: Qt Project\nInstallTime: 0\nAdd-ons: \nBuildID: 0\n"
                                  "SecondsSinceLastCrash: 0\nProductName: \nURL: \nTheme: \nVersion: \nCrashTime: %1\n") +
                   sent.arg(QString());
    }
    void detailsText()
    {
        QFETCH(QStringList, positions);
        QFETCH(QString, email);
        QFETCH(QString, comment);
        QFETCH(bool, deleteComment);
        QFETCH(QString, expected);
        setArguments(positions);
        MainWidget window;
        window.show();
        QTest::keyClicks(child<QLineEdit>(window, "emailLineEdit"), email);
        auto* commentEdit = child<QTextEdit>(window, "commentTextEdit");
        QTest::keyClicks(commentEdit, comment);
        // One backspace per typed character empties the box again, so this row checks the
        // edited-but-empty case.
        if (deleteComment)
            for (int i = 0; i < comment.size(); ++i)
                QTest::keyClick(commentEdit, Qt::Key_Backspace);

        // The crash time comes from the clock while the details are built. It is read back from
        // the text and only checked to lie between the two clock readings taken around the press.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const QString text = detailsShown(window);
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        // Adding 11 skips "CrashTime: ", and the value runs up to the next newline. For example,
        // "CrashTime: 1765950123\n" gives 1765950123.
        const int at = text.indexOf(QStringLiteral("CrashTime: ")) + 11;
        const qint64 crashTime = text.mid(at, text.indexOf(QLatin1Char('\n'), at) - at).toLongLong();
        QVERIFY(crashTime >= before && crashTime <= after);
        QCOMPARE(text, expected.arg(crashTime));
    }

    // The text is built on the first press only. An e-mail typed after the dialog closes never
    // reaches it, and a second press shows the same dialog again rather than creating another.
    void detailsFrozenAtFirstPress()
    {
        MainWidget window;
        window.show();
        const QString first = detailsShown(window);
        auto* dialog = window.findChild<DetailDialog*>();
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->size(), QSize(640, 480));

        QTest::keyClicks(child<QLineEdit>(window, "emailLineEdit"), QStringLiteral("late@example.org"));
        QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close), Qt::LeftButton);
        QVERIFY(!dialog->isVisible());

        QCOMPARE(detailsShown(window), first);
        QCOMPARE(window.findChildren<DetailDialog*>().size(), 1);
        QVERIFY(dialog->isVisible());
    }

    void editsReachTheSignals()
    {
        MainWidget window;
        window.show();
        QSignalSpy emails(&window, &MainWidget::emailAdressChanged);
        QSignalSpy comments(&window, &MainWidget::commentChanged);
        auto* email = child<QLineEdit>(window, "emailLineEdit");
        QTest::keyClicks(email, QStringLiteral("a@b"));
        // emailAdressChanged fires once per keystroke with the whole text so far, giving three
        // signals for "a@b". A setText from code adds no signal.
        QCOMPARE(emails.size(), 3);
        QCOMPARE(emails.last().at(0).toString(), QStringLiteral("a@b"));
        email->setText(QStringLiteral("set by code")); // not a user edit
        QCOMPARE(emails.size(), 3);

        QVERIFY(!window.commentEdited());
        QTest::keyClicks(child<QTextEdit>(window, "commentTextEdit"), QStringLiteral("ab"));
        // commentEdited stays false until the user types, and commentChanged then carries the
        // whole comment.
        QVERIFY(window.commentEdited());
        QCOMPARE(comments.last().at(0).toString(), QStringLiteral("ab"));
    }

    // runEventLoop presses Confirm from inside exec so that the quit can end the loop. Exit code 0
    // means the window asked to quit, while a hang would give 99.
    void confirmWithBoxUncheckedQuitsWithoutSending()
    {
        MainWidget window;
        window.show();
        QSignalSpy sends(&window, &MainWidget::sendDump);
        auto* quit = child<QPushButton>(window, "quitButton");
        child<QCheckBox>(window, "sendDumpCheckBox")->setChecked(false);
        const int code = runEventLoop([quit] { QTest::mouseClick(quit, Qt::LeftButton); });
        QCOMPARE(code, 0);
        QCOMPARE(sends.size(), 0);
        QVERIFY(!quit->isEnabled());
    }

    // The send box starts checked. One press emits sendDump once and disables the button, and a
    // second click with 50 ms for queued events adds no second send.
    void confirmSendsOnceAndStaysDisabled()
    {
        MainWidget window;
        window.show();
        QSignalSpy sends(&window, &MainWidget::sendDump);
        auto* quit = child<QPushButton>(window, "quitButton");
        QVERIFY(child<QCheckBox>(window, "sendDumpCheckBox")->isChecked());
        QTest::mouseClick(quit, Qt::LeftButton);
        QCOMPARE(sends.size(), 1);
        QVERIFY(!quit->isEnabled());
        QTest::mouseClick(quit, Qt::LeftButton);
        QTest::qWait(50);
        QCOMPARE(sends.size(), 1);
        QVERIFY(!quit->isEnabled());
    }
};

// Expands to main(), which builds the application over the rewritable command line, a private
// settings folder and the offscreen platform before running these slots.
VELKIN_TEST_MAIN(VelkinWindowTest)
#include "tst_velkin_window.moc"
