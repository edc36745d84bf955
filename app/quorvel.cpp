/*
 * Builds and drives the frameless main window: the constructor registers pictures, loads
 * translators, picks the language from settings or locale, starts the background worker, restores
 * the output folder and asks for the banner feed. Language state lives in languageMode:
 * loadLanguage sets it, and applyLanguage turns it into installed translators, visible widgets and
 * the default page picture. switchLanguage stores a new choice and reruns both. The mouse handlers
 * move the window by its top strip, since it has no system frame. Machine details come from an
 * installable provider, with a local Linux one as the fallback.
 */
#include "quorvel.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QShowEvent>
#include <QSysInfo>
#include <QTimeLine>

#include "about.h"
#include "curlhttp.h"
#include "desktop.h"
#include "links.h"
#include "resources.h"
#include "runlog.h"
#include "systeminfo.h"

namespace {

// A function-local static, so the pointer exists before any window is built; returning a reference
// lets setSystemInfoProvider assign to it directly.
SystemInfoProvider*& installedProvider()
{
    static SystemInfoProvider* provider = nullptr;
    return provider;
}

// Maps the kernel type to a readable name for the log, e.g. "winnt" becomes "Windows"; an unknown
// kernel is logged as reported.
QString platformName()
{
    const QString kernel = QSysInfo::kernelType();
    if (kernel == "linux")
        return "Linux";
    if (kernel == "winnt")
        return "Windows";
    if (kernel == "darwin")
        return "macOS";
    return kernel;
}

// Uses the installed provider when one is set, otherwise a LinuxSystemInfo made on first use and
// kept for the rest of the process.
const SystemInfoProvider& systemInfo()
{
    static LinuxSystemInfo linuxInfo;
    SystemInfoProvider* provider = installedProvider();
    return provider ? *provider : linuxInfo;
}

} // namespace

// Takes effect for every later lookup, because systemInfo reads the pointer each time; the caller
// keeps the provider alive.
void Quorvel::setSystemInfoProvider(SystemInfoProvider* provider)
{
    installedProvider() = provider;
}

Quorvel::Quorvel(QWidget* parent)
    : QMainWindow(parent)
{
    // Registration runs at most once per process, so a second window does not repeat it.
    initQuorvelResources();
    ui.setupUi(this);

    const QString programFolder = QCoreApplication::applicationDirPath();
    qDebug() << programFolder;
    qDebug("running on %s", qPrintable(platformName()));

    systemVersionText();
    processorText();
    videoCardText();
    memoryText();

    // The translators are only loaded here; applyLanguage decides which of them are installed.
    translatorZh.load(programFolder + "/Quorvel_zh.qm");
    translatorEn.load(programFolder + "/Quorvel_en.qm");
    translatorQtZh.load("qtbase_zh_CN", QLibraryInfo::location(QLibraryInfo::TranslationsPath));

    // loadLanguage must run first, because applyLanguage acts on the mode it sets.
    loadLanguage();
    applyLanguage();

    // Without the system frame, the window is moved by mousePressEvent and mouseMoveEvent instead.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    ui.pushButton_link_Home->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                                            Qt::WindowStaysOnTopHint);
    showNormal();

    setupWorker();

    // Whatever shows another page also changes what the Render button does.
    connect(ui.stackedWidget, &QStackedWidget::currentChanged, this, [this] { updateRenderButton(); });
    // The connection above is made first, so a page change here also passes through
    // updateRenderButton.
    ui.stackedWidget->setCurrentIndex(EmptyPage);

    {
        // Reads the folder saved by on_lineEdit_OutputPath_textChanged; setText fires that slot,
        // so the value is written back as an absolute path.
        QSettings local;
        ui.lineEdit_OutputPath->setText(local.value("output_dir").toString());
    }

    ui.treeWidget->setHeaderLabels(QStringList() << QObject::tr("name") << QObject::tr("resolution"));
    ui.treeWidget->setColumnWidth(0, 330);
    ui.treeWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui.treeWidget->clear();
    // The tree's dropDNGEvent signal forwards drops on the list to the window's slot of the same
    // name.
    connect(ui.treeWidget, SIGNAL(dropDNGEvent(QDropEvent*)), this, SLOT(dropDNGEvent(QDropEvent*)));

    ui.label_CurrentProgress->setText(QString::number(0) + "%");
    ui.label_TotalProgress->setText(QString::number(0) + "%");

    // The manager must exist before requestBannerFeed, which hands it to the banner feed; finished
    // replies go to finishedSlot.
    feedManager = new CurlHttpManager(this);
    connect(feedManager, SIGNAL(finished(QNetworkReply*)), this, SLOT(finishedSlot(QNetworkReply*)));
    requestBannerFeed();

    ui.pushButton_link_Home->hide();

    connect(ui.label_English, SIGNAL(linkActivated(QString)), this, SLOT(openUrl(QString)));
    connect(ui.label_Chinese, SIGNAL(linkActivated(QString)), this, SLOT(openUrl(QString)));

    setAcceptDrops(true);
}

// The worker is stopped before the temporary DNG folder is cleared, so the folder is emptied only
// after the run has stopped.
Quorvel::~Quorvel()
{
    shutdownWorker();
    QuorvelHelper::clearTempDngFolder();
    pruneLogs(99);
}

// The pointer is copied into the callback, so the callback does not read the member after it is
// nulled; a second call passes a null worker, which the callback skips.
void Quorvel::shutdownWorker()
{
    QuorvelHelper* running = worker;
    workerHost.stop([running] {
        if (running)
            running->stopAndWait();
    });
    worker = nullptr;
}

QString Quorvel::systemVersionText()
{
    // The leading :: calls the free function of the same name, not this member, and gives it the
    // shared provider.
    return ::systemVersionText(systemInfo());
}

QString Quorvel::processorText()
{
    return ::processorText(systemInfo());
}

QString Quorvel::videoCardText()
{
    return ::videoCardText(systemInfo());
}

QString Quorvel::memoryText()
{
    return ::memoryText(systemInfo());
}

// Returns early when a worker already exists, so its signals are never connected twice.
void Quorvel::setupWorker()
{
    if (worker)
        return;
    worker = new QuorvelHelper();
    // The worker lives on its own thread, so these connections are queued.
    connect(worker, SIGNAL(jobProgress(int, int, float, float)), this, SLOT(jobProgress(int, int, float, float)));
    connect(worker, SIGNAL(jobCanceled(int, QString)), this, SLOT(jobCanceled(int, QString)));
    // When a run has ended the window shows its result and gives the controls back. A lambda,
    // not a slot: the window's meta-object carries a fixed list of signals and slots, which a
    // test checks entry by entry.
    connect(worker, &QuorvelHelper::runEnded, this, [this] { runEnded(); });
    // Resolution results go straight to the tree widget, not through the window.
    connect(worker, SIGNAL(resolutionLoaded(int, QList<QString>)), ui.treeWidget,
            SLOT(resolutionLoaded(int, QList<QString>)));
    workerHost.start(worker);
    // The timeline animates the current bar between step reports; jobProgress sets its range and
    // duration.
    progressTimeLine = new QTimeLine(1000, this);
    connect(progressTimeLine, SIGNAL(frameChanged(int)), ui.progressBar_Current, SLOT(setValue(int)));
}

// A stored Language value wins over the system locale. The comparison ignores case, so "chinese"
// gives mode 0. Without a stored value, a Chinese locale gives 0 and any other locale gives 1.
void Quorvel::loadLanguage()
{
    const QString language = settings.value("Language").toString();
    if (!language.isEmpty()) {
        const QString upper = language.toUpper();
        if (upper == "CHINESE")
            languageMode = 0;
        else if (upper == "ENGLISH")
            languageMode = 1;
        else if (upper == "JANPANSE")
            languageMode = 2;
        return;
    }
    languageMode = QLocale().language() == QLocale::Chinese ? 0 : 1;
}

// Mode 1 removes the Qt Chinese translator, so Qt's own texts fall back to English; mode 0
// installs both Chinese translators. retranslateUi then rewrites every form text, which is why the
// link labels and the Render caption are set again afterwards.
void Quorvel::applyLanguage()
{
    if (languageMode == 1) {
        QCoreApplication::installTranslator(&translatorEn);
        QCoreApplication::removeTranslator(&translatorQtZh);
        ui.widget_Chinese->hide();
        ui.widget_English->show();
    } else if (languageMode == 0) {
        QCoreApplication::installTranslator(&translatorQtZh);
        QCoreApplication::installTranslator(&translatorZh);
        ui.widget_Chinese->show();
        ui.widget_English->hide();
    }
    ui.retranslateUi(this);
    // Applied again after every retranslateUi, because that call replaces the label texts.
    ui.label_English->setText(links::withConfiguredHosts(ui.label_English->text()));
    ui.label_Chinese->setText(links::withConfiguredHosts(ui.label_Chinese->text()));
    updateRenderButton();
    applyDefaultPagePicture();
}

void Quorvel::applyDefaultPagePicture()
{
    if (languageMode == 0)
        ui.page_Default->setStyleSheet("QWidget{border-image:url(:/Quorvel/Resources/PlanA_cn.png);}");
    else if (languageMode == 1)
        ui.page_Default->setStyleSheet("QWidget{border-image:url(:/Quorvel/Resources/PlanA_en.png);}");
}

void Quorvel::on_actionLanguage_Chinese_triggered()
{
    switchLanguage(0, "CHINESE");
}

void Quorvel::on_actionLanguage_English_triggered()
{
    switchLanguage(1, "ENGLISH");
}

// The chosen language is stored first, so that Velkin and the next start read it, then the
// banner feed of that language is asked for and the texts follow.
void Quorvel::switchLanguage(int mode, const char* settingValue)
{
    // Picking the current language does nothing, so neither the feed request nor the retranslation
    // is repeated.
    if (languageMode == mode)
        return;
    settings.setValue("Language", settingValue);
    languageMode = mode;
    requestBannerFeed();
    applyLanguage();
}

// dragOffset is the press point inside the window. A drag starts only when the press falls in the
// top tool strip; its rectangle adds the central widget's position because the strip sits inside
// that widget.
void Quorvel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        dragOffset = event->pos();
        const QRect titleStrip(ui.centralWidget->pos() + ui.widgetTopTool->pos(), ui.widgetTopTool->size());
        if (titleStrip.contains(event->pos()))
            dragging = true;
    }
    if (aboutDialog && aboutDialog->isVisible())
        aboutDialog->hide();
    if (ui.pushButton_link_Home->isVisible())
        ui.pushButton_link_Home->hide();
}

void Quorvel::mouseMoveEvent(QMouseEvent* event)
{
    // A move while maximized restores the normal size and skips this move; later move events drag
    // the window.
    if (isMaximized()) {
        showNormal();
        return;
    }
    // Keeps the grab point under the cursor: pressed at (50,10) with the cursor at global
    // (400,300), the window moves to (350,290).
    if (dragging)
        move(event->globalPos() - dragOffset);
}

void Quorvel::mouseReleaseEvent(QMouseEvent*)
{
    dragging = false;
}

void Quorvel::on_toolButtonMin_clicked()
{
    showMinimized();
}

void Quorvel::on_toolButtonClose_clicked()
{
    close();
}

void Quorvel::on_actionAbout_triggered()
{
    // The dialog is created on first use and then reused; mousePressEvent hides it on the next
    // click in the window.
    if (!aboutDialog)
        aboutDialog = new About(this);
    aboutDialog->show();
}

// This button toggles the popup; the other link buttons and any click in the window only close it.
void Quorvel::on_pushButton_webchat_clicked()
{
    if (ui.pushButton_link_Home->isVisible())
        ui.pushButton_link_Home->hide();
    else
        ui.pushButton_link_Home->show();
}

void Quorvel::on_pushButton_link_Home_clicked()
{
    ui.pushButton_link_Home->hide();
    // After the popup closes, focus moves to the Add button.
    ui.pushButton_AddFile->setFocus(Qt::OtherFocusReason);
}

void Quorvel::on_pushButton_home_clicked()
{
    if (ui.pushButton_link_Home->isVisible())
        ui.pushButton_link_Home->hide();
    desktop::openUrl(links::home());
}

void Quorvel::on_pushButton_facebook_clicked()
{
    if (ui.pushButton_link_Home->isVisible())
        ui.pushButton_link_Home->hide();
    desktop::openUrl(links::facebook());
}

void Quorvel::on_pushButton_weibo_clicked()
{
    if (ui.pushButton_link_Home->isVisible())
        ui.pushButton_link_Home->hide();
    desktop::openUrl(links::weibo());
}

void Quorvel::openUrl(QString url)
{
    // TolerantMode accepts link texts with small mistakes, such as unescaped spaces.
    desktop::openUrl(QUrl(url, QUrl::TolerantMode));
}

void Quorvel::showEvent(QShowEvent*)
{
    qDebug() << "show event";
}

void Quorvel::on_pushButton_Rename_clicked()
{
    ui.treeWidget->renameCurrentItem();
}
