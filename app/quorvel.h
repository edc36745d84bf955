#pragma once

#include <QList>
#include <QMainWindow>
#include <QNetworkReply>
#include <QPoint>
#include <QSettings>
#include <QSharedPointer>
#include <QStringList>
#include <QTranslator>

#include <string>

#include "bannerfeed.h"
#include "ui_quorvel.h"
#include "workerhost.h"

#include "engine/quorvelhelper.h"
#include "engine/renderjob.h"

class About;
class BannerFeed;
class CarouselImageWindow;
class QDragEnterEvent;
class QDropEvent;
class QFileInfo;
class QTreeWidgetItem;
class QMouseEvent;
class QNetworkAccessManager;
class QShowEvent;
class QTimeLine;
class SystemInfoProvider;

// The frameless main window: the task tree, the output folder, the render control, the
// progress page, the language switch and the links.
class Quorvel : public QMainWindow
{
    Q_OBJECT

public:
    // The pages of the form's stackedWidget, by index.
    enum Page : int {
        TaskPage = 0,     // the task list
        EmptyPage = 1,    // page_Default, the picture shown while the list is empty
        ProgressPage = 2, // the progress bars and the banner carousel
    };

    explicit Quorvel(QWidget* parent = nullptr);
    ~Quorvel() override;

    // Stops a render that may still run: cancel, let the running step and the frame readers
    // finish, stop the worker's thread. Called when the event loop has ended, before the
    // clean-end line is written; the destructor calls it too.
    void shutdownWorker();

    // Where the four lines about the machine come from; tests give a fixed provider before
    // constructing the window. The window does not own it.
    static void setSystemInfoProvider(SystemInfoProvider* provider);

    QString systemVersionText();
    QString processorText();
    QString videoCardText();
    QString memoryText();

signals:
    void downloadcomplete();

protected slots:
    void jobCanceled(int job, QString message);
    void jobProgress(int job, int jobCount, float from, float to);
    void on_actionAbout_triggered();
    void on_actionFeedback_triggered();
    void on_toolButtonMin_clicked();
    void on_toolButtonClose_clicked();
    void showEvent(QShowEvent* event) override;
    void on_toolButton_OutputPath_clicked();
    void on_lineEdit_OutputPath_textChanged();
    void on_pushButton_Render_clicked();
    void on_pushButton_Rename_clicked();
    void on_pushButton_DeleteFile_clicked();
    void on_pushButton_ClearAll_clicked();
    void on_pushButton_AddFile_clicked();
    void on_pushButton_link_Home_clicked();
    void on_pushButton_home_clicked();
    void on_pushButton_facebook_clicked();
    void on_pushButton_webchat_clicked();
    void on_pushButton_weibo_clicked();
    void on_progressBar_Current_valueChanged(int value);
    void on_progressBar_Total_valueChanged(int value);
    void finishedSlot(QNetworkReply* reply);
    void SelectChanged(int value);
    QString getFileMD5(QString file);
    void defaultCarouseImage();
    void on_actionLanguage_Chinese_triggered();
    void on_actionLanguage_English_triggered();
    void addImage(QString souracepath, QString imagevalue);
    void openUrl(QString url);
    void dropDNGEvent(QDropEvent* e);

public:
    // Adding and grouping input files.
    static bool isRawFile(const QString& text);
    static bool readDngResolution(std::wstring path, int* width, int* height);
    static QString resolutionText(const QString& path);
    static bool isBurstName(const QString& baseName);
    static QStringList findBurstSiblings(const QString& folder, const QString& baseName);

protected:
    QTreeWidgetItem* addFileToTask(const QFileInfo& file, const QString& resolution, QTreeWidgetItem* task);
    void addFileByBurstKey(const QFileInfo& file, const QString& resolution);
    void addBurstSiblings(const QStringList& paths, const QString& resolution);
    void addFiles(const QStringList& paths, bool fromDrop);

    // Render control.
    QList<QSharedPointer<RenderJob>> buildJobs(const QString& outputFolder);
    bool checkConverter(QList<QSharedPointer<RenderJob>> jobs);
    static QString defaultConverterPath();
    void setUiEnabled(bool enabled);
    // What a click on the Render button does now; its caption always names this role. It
    // follows from the render flags and the page alone, so every path that changes either
    // (start, stop, end, Back, adding or dropping files, a language switch) agrees on it.
    enum class RenderButtonRole { Render, Stop, Stopping, Back };
    RenderButtonRole renderButtonRole() const;
    void updateRenderButton();
    // The worker's run has ended: the result of the render is shown.
    void runEnded();

    // How the current render ends, shown once the worker's run has ended.
    enum class RenderOutcome { Idle, Running, Completed, Stopped, Failed };
    RenderOutcome renderOutcome = RenderOutcome::Idle;
    QString renderMessage;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    void loadLanguage();
    void applyLanguage();
    // Switches to language mode 0 (Chinese) or 1 (English), stored as `settingValue`.
    void switchLanguage(int mode, const char* settingValue);
    void applyDefaultPagePicture();
    void setupWorker();
    void requestBannerFeed();

    Ui::QuorvelClass ui;
    About* aboutDialog = nullptr;
    int languageMode = 0;
    bool rendering = false;
    bool stopping = false;
    QList<QSharedPointer<RenderJob>> jobs;
    QuorvelHelper* worker = nullptr;
    QString converterPath;
    QTimeLine* progressTimeLine = nullptr;
    QPoint dragOffset;
    bool dragging = false;
    QNetworkAccessManager* feedManager = nullptr;
    BannerFeed* bannerFeed = nullptr; // the feed, its picture cache and the carousel's placement
    QSettings settings;
    CarouselImageWindow* carousel = nullptr;
    QTranslator translatorZh;
    QTranslator translatorEn;
    // Qt's own texts (file dialog, standard buttons) in Chinese; Qt's sources are English, so
    // English needs no file of its own, only this one taken out again.
    QTranslator translatorQtZh;
    WorkerHost workerHost;
};
