#pragma once

// Shared by the tests of adding files, render control and the previous-run check: the window
// with its protected parts open, prompt answering, scripted file dialogs and small DNG frames
// cut from the real camera sample.

#include <QApplication>
#include <QFileInfo>
#include <QList>
#include <QSettings>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include "filedialogs.h"
#include "prompt.h"
#include "quorvel.h"
#include "systeminfo.h"
#include "quiet_systeminfo.h"
#include "window_testenv.h"

class OpenWindow : public Quorvel
{
public:
    using Quorvel::addFiles;
    using Quorvel::dragEnterEvent;
    using Quorvel::dropEvent;
    using Quorvel::jobCanceled;
    using Quorvel::jobProgress;
    using Quorvel::on_lineEdit_OutputPath_textChanged;
    using Quorvel::on_pushButton_AddFile_clicked;
    using Quorvel::on_pushButton_ClearAll_clicked;
    using Quorvel::on_pushButton_DeleteFile_clicked;
    using Quorvel::on_pushButton_Render_clicked;
    using Quorvel::on_toolButton_OutputPath_clicked;
    using Quorvel::progressTimeLine;
    using Quorvel::rendering;
    using Quorvel::runEnded;
    using Quorvel::setUiEnabled;
    using Quorvel::stopping;
    using Quorvel::ui;
    using Quorvel::converterPath;
    using Quorvel::buildJobs;
    using Quorvel::jobs;
    using Quorvel::worker;

    DragTreeWidget* tree() { return ui.treeWidget; }
    QTreeWidgetItem* task(int row) { return ui.treeWidget->topLevelItem(row); }
    // The task names and, per task, its files' names (for compact comparisons).
    QStringList layout()
    {
        QStringList rows;
        for (int t = 0; t < tree()->topLevelItemCount(); ++t) {
            QStringList files;
            for (int f = 0; f < task(t)->childCount(); ++f)
                files << QFileInfo(task(t)->child(f)->text(DragTreeWidget::PathColumn)).fileName();
            rows << task(t)->text(DragTreeWidget::PathColumn) + ": " + files.join(' ');
        }
        return rows;
    }
    // Whether each of the six task widgets is enabled, as a string of 0 and 1.
    QString enabledWidgets()
    {
        QString s;
        for (QWidget* w : QList<QWidget*>{ui.lineEdit_OutputPath, ui.toolButton_OutputPath, ui.pushButton_AddFile,
                                          ui.pushButton_Rename, ui.pushButton_DeleteFile, ui.pushButton_ClearAll})
            s += w->isEnabled() ? '1' : '0';
        return s;
    }
};

// One prompt that was shown: its class, kind and message.
struct SeenPrompt
{
    QString type; // "Prompt" or "PromptWindow"
    int kind = -1;
    QString message;
};

// Answers the modal prompts as they come up: 1 presses the confirm button, 2 the cancel button,
// 3 closes the dialog otherwise. Without a scripted answer a prompt is cancelled.
class PromptAnswerer : public QObject
{
public:
    explicit PromptAnswerer(QList<int> answers = {}) : answers(answers)
    {
        connect(&timer, &QTimer::timeout, this, [this] { answer(); });
        timer.start(10);
    }

    // What each shown prompt looked like, and (for result windows) what the window showed then.
    QList<SeenPrompt> seen;
    std::function<void()> onShow;

private:
    void answer()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == last)
            return;
        last = modal;
        const int a = answers.isEmpty() ? 2 : answers.takeFirst();
        if (auto* p = qobject_cast<Prompt*>(modal)) {
            seen << SeenPrompt{"Prompt", p->kind, p->form.textEdit_Main->text()};
            if (onShow)
                onShow();
            click(p, a, p->form.pushButton_YES, p->form.pushButton_NO);
        } else if (auto* w = qobject_cast<PromptWindow*>(modal)) {
            seen << SeenPrompt{"PromptWindow", w->kind, w->form.textEdit_Main->text()};
            if (onShow)
                onShow();
            click(w, a == 1 ? 2 : a, w->form.pushButton_YES, w->form.pushButton_NO);
        }
    }
    static void click(QDialog* dialog, int a, QAbstractButton* yes, QAbstractButton* no)
    {
        if (a == 1)
            yes->click();
        else if (a == 2)
            no->click();
        else
            dialog->close();
    }

    QList<int> answers;
    QTimer timer;
    QPointer<QWidget> last;
};

// File dialogs that return scripted answers and record how they were asked.
class ScriptedDialogs : public FileDialogs
{
public:
    ScriptedDialogs() { install(this); }
    ~ScriptedDialogs() override { install(nullptr); }

    QStringList files;
    QString folder;
    QStringList asked; // caption | directory | filter

    QStringList openFileNames(QWidget*, const QString& caption, const QString& directory,
                              const QString& filter) override
    {
        asked << caption + "|" + directory + "|" + filter;
        return files;
    }
    QString existingDirectory(QWidget*, const QString& caption, const QString& directory,
                              QFileDialog::Options options) override
    {
        asked << caption + "|" + directory + "|" + QString::number(int(options));
        return folder;
    }
};


// Settings every window test starts from: no banner traffic leaves the machine.
inline void resetWindowSettings()
{
    QSettings().clear();
    QSettings().setValue("banner_feed_url", "http://127.0.0.1:9");
    QSettings().setValue("Language", "ENGLISH");
}

// Writes `count` frames of width x height cut from the real camera sample into `folder`, under
// the given names (or <stem>.<i>.dng): frame i is the same crop moved by (2i, 2i) pixels, with
// noise that follows the noise model. Returns their paths.
QStringList writeSampleFrames(const QString& folder, const QStringList& names, int width, int height);
