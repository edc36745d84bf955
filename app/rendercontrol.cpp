// The window's side of a render: the Render button (start, stop, back), the jobs it hands to the
// worker, the two progress bars and the result dialog.

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTimeLine>

#include "carouselimagewindow.h"
#include "engine/writestep.h"
#include "filedialogs.h"
#include "prompt.h"
#include "quorvel.h"

namespace {

// The whole of a step's animation: 300 ms per percent.
const double fullAnimationMs = 30000.0;

} // namespace

// Follows only from rendering, stopping and the current page. While rendering, the button stops
// the run, or shows Stopping after a cancel. Otherwise it is Back on the progress page and Render
// on every other page.
Quorvel::RenderButtonRole Quorvel::renderButtonRole() const
{
    if (rendering)
        return stopping ? RenderButtonRole::Stopping : RenderButtonRole::Stop;
    return ui.stackedWidget->currentIndex() == ProgressPage ? RenderButtonRole::Back : RenderButtonRole::Render;
}

void Quorvel::updateRenderButton()
{
    switch (renderButtonRole()) {
    case RenderButtonRole::Render: ui.pushButton_Render->setText(tr("Render")); break;
    case RenderButtonRole::Stop: ui.pushButton_Render->setText(tr("Stop")); break;
    case RenderButtonRole::Stopping: ui.pushButton_Render->setText(tr("Stopping")); break;
    case RenderButtonRole::Back: ui.pushButton_Render->setText(tr("Back")); break;
    }
}

// The caption is refreshed first, because callers change rendering or the page just before calling
// this. The Render button itself is never disabled here, so a run can always be stopped.
void Quorvel::setUiEnabled(bool enabled)
{
    updateRenderButton();
    ui.lineEdit_OutputPath->setEnabled(enabled);
    ui.toolButton_OutputPath->setEnabled(enabled);
    ui.pushButton_AddFile->setEnabled(enabled);
    ui.pushButton_Rename->setEnabled(enabled);
    ui.pushButton_DeleteFile->setEnabled(enabled);
    ui.pushButton_ClearAll->setEnabled(enabled);
}

QString Quorvel::defaultConverterPath()
{
    // Our converter program beside Quorvel, unless a setting or (for tests) the environment
    // names another.
    QString path = qEnvironmentVariable("QUORVEL_DNG_CONVERTER");
    // Lookup order is the environment, then the converter_path setting, then the helper's default;
    // an empty value counts as unset.
    if (path.isEmpty())
        path = QSettings().value("converter_path").toString();
    if (path.isEmpty())
        path = QuorvelHelper::defaultConverterPath();
    qDebug() << path;
    return path;
}

// Makes one job per top-level task. The task name plus ".dng" is the output file, and its
// children, in tree order, are the inputs. For example, a task "sky" with two children gives
// out_fn "sky.dng" and two in_fns.
QList<QSharedPointer<RenderJob>> Quorvel::buildJobs(const QString& outputFolder)
{
    QList<QSharedPointer<RenderJob>> list;
    for (int row = 0; row < ui.treeWidget->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* task = ui.treeWidget->topLevelItem(row);
        QSharedPointer<RenderJob> job(new RenderJob());
        job->out_dir = outputFolder;
        const QString name = task->text(DragTreeWidget::PathColumn);
        qDebug() << "---" + name;
        job->out_fn = name + ".dng";
        for (int i = 0; i < task->childCount(); ++i) {
            const QString path = task->child(i)->text(DragTreeWidget::PathColumn);
            qDebug() << " |---" + path;
            job->in_fns << path;
        }
        list << job;
    }
    return list;
}

// Only non-DNG inputs need the converter: with only .dng files (in any letter case) this returns
// true without looking for a program. The path is looked up once and kept in converterPath for
// later runs.
bool Quorvel::checkConverter(QList<QSharedPointer<RenderJob>> list)
{
    bool needed = false;
    for (const QSharedPointer<RenderJob>& job : list) {
        for (const QString& path : job->in_fns) {
            if (QFileInfo(path).suffix().toLower() != "dng") {
                qDebug() << "dng converter needed for " + path;
                needed = true;
            }
        }
    }
    if (!needed)
        return true;
    if (converterPath.isEmpty())
        converterPath = defaultConverterPath();
    // Installed means a program file is there that can be run.
    const QFileInfo converter(converterPath);
    return converter.isFile() && converter.isExecutable();
}

void Quorvel::on_pushButton_Render_clicked()
{
    const RenderButtonRole role = renderButtonRole();
    // Another click while stopping cancels again. The timeline is stopped so the bar stays where
    // the last report left it.
    if (role == RenderButtonRole::Stop || role == RenderButtonRole::Stopping) {
        progressTimeLine->stop();
        if (worker)
            worker->cancel();
        stopping = true;
        updateRenderButton();
        return;
    }
    // Back returns to the task list and enables the controls that runEnded left disabled.
    if (role == RenderButtonRole::Back) {
        setUiEnabled(true);
        ui.stackedWidget->setCurrentIndex(TaskPage);
        return;
    }
    // With no tasks, the click only shows the empty-list picture.
    if (ui.treeWidget->topLevelItemCount() == 0) {
        ui.stackedWidget->setCurrentIndex(EmptyPage);
        return;
    }

    const QString outputFolder = ui.lineEdit_OutputPath->text();
    QDir dir(outputFolder);
    QString why;
    // A missing folder is created here. A failure is only logged, and the exists check below
    // decides what happens.
    if (!dir.exists() && !createOutputFolder(dir.absolutePath(), &why))
        qDebug().noquote() << "[ERROR] cannot make the output folder:" << why;
    if (!dir.exists()) {
        Prompt prompt(this, Prompt::OutputFolderInvalid);
        prompt.exec();
        return;
    }

    // The jobs are kept in the member so that jobProgress can name the file being worked on.
    jobs = buildJobs(outputFolder);
    if (!checkConverter(jobs)) {
        qDebug("DNG Converter is not detected. Please download and install");
        Prompt prompt(this, Prompt::ConverterMissing);
        prompt.exec();
        return;
    }

    // The slots ignore reports unless rendering is set, so it is set before the worker starts.
    rendering = true;
    renderOutcome = RenderOutcome::Running;
    renderMessage.clear();
    ui.progressBar_Current->setValue(0);
    ui.progressBar_Total->setValue(0);
    ui.stackedWidget->setCurrentIndex(ProgressPage);
    // jobs is not empty here, because the tree had at least one task.
    ui.label_ProcessFn->setText(jobs.first()->out_fn);

    if (worker) {
        worker->converter_path = converterPath;
        worker->startJobs(jobs);
    }
    // The carousel, when the banner feed has made one, goes back to its first picture.
    if (carousel)
        carousel->onImageSwitchButtonClicked(0);
    setUiEnabled(false);
}

// Each report gives the current job's step range, from..to, in percent. Job -1 means all jobs are
// done.
void Quorvel::jobProgress(int job, int jobCount, float from, float to)
{
    qDebug("job progress %d %d %f", job, jobCount, from);
    if (!rendering)
        return;
    if (job == -1) {
        // The result is shown when the worker's run has ended (runEnded); a failure reported
        // earlier in the run stays what the user sees.
        qDebug("all job finished");
        if (renderOutcome == RenderOutcome::Running)
            renderOutcome = RenderOutcome::Completed;
        return;
    }

    // A step's report replaces the animation of the step before, which may still run.
    progressTimeLine->stop();
    ui.progressBar_Current->setValue(int(from));
    // The bar animates from 'from' to 'to' at 300 ms per percent: from 20 to 35 gives 15/100*30000
    // = 4500 ms. No animation starts after a stop or when the range is empty.
    if (!stopping && to > from) {
        const float span = to - from;
        progressTimeLine->setDuration(int(double(span) / 100 * fullAnimationMs));
        progressTimeLine->setFrameRange(int(from), int(to));
        progressTimeLine->start();
    }
    if (jobCount <= 0)
        return;
    // The total counts finished jobs plus the current one: job 1 of 4 at 50% gives (100+50)/4 =
    // 37.5, shown as 37, and index int(0.375*4) = 1 names the second job's file. The index is
    // clamped to 0..jobCount-1.
    const float total = (job * 100 + from) / jobCount;
    ui.progressBar_Total->setValue(int(total));
    int index = int((total / 100) * jobCount);
    if (index > jobCount - 1)
        index = jobCount - 1;
    if (index <= 0)
        index = 0;
    if (index < jobs.size())
        ui.label_ProcessFn->setText(jobs[index]->out_fn);
}

// A job number means that job failed, and -1 means the run was stopped. The first failure is kept,
// and a later stop does not replace it.
void Quorvel::jobCanceled(int job, QString message)
{
    if (!rendering)
        return;
    if (job != -1) {
        qDebug("job #%d canceled, %s", job, qUtf8Printable(message));
        if (renderOutcome != RenderOutcome::Failed) {
            renderOutcome = RenderOutcome::Failed;
            renderMessage = message;
        }
    } else if (renderOutcome != RenderOutcome::Failed) {
        renderOutcome = RenderOutcome::Stopped;
        renderMessage = message;
    }
}

// The outcome is read and reset to Idle before any dialog runs. A failure returns to the task list
// with the controls enabled. Otherwise the progress page stays with the Back caption and only Add
// is enabled again; the other controls come back on Back.
void Quorvel::runEnded()
{
    if (!rendering)
        return;
    rendering = false;
    stopping = false;
    progressTimeLine->stop();
    const RenderOutcome outcome = renderOutcome;
    renderOutcome = RenderOutcome::Idle;

    if (outcome == RenderOutcome::Failed) {
        PromptWindow result(this, PromptWindow::RenderFailed);
        result.setMessage(renderMessage);
        result.exec();
        ui.stackedWidget->setCurrentIndex(TaskPage);
        setUiEnabled(true);
        return;
    }
    PromptWindow result(this, PromptWindow::RenderFinished);
    if (outcome == RenderOutcome::Stopped)
        result.setMessage(renderMessage);
    result.folderPath = ui.lineEdit_OutputPath->text();
    updateRenderButton(); // "Back": the progress page stays
    result.exec();
    ui.pushButton_AddFile->setEnabled(true);
}

void Quorvel::on_toolButton_OutputPath_clicked()
{
    // A cancelled dialog returns a null string, which leaves the field unchanged.
    const QString folder =
        FileDialogs::current().existingDirectory(this, tr("Save"), QString(), QFileDialog::ShowDirsOnly);
    if (!folder.isNull())
        ui.lineEdit_OutputPath->setText(folder);
}

void Quorvel::on_lineEdit_OutputPath_textChanged()
{
    QSettings local;
    // Relative text is stored resolved against the current folder, e.g. "out" under /home/u
    // becomes /home/u/out; every keystroke saves it.
    local.setValue("output_dir", QDir(QDir::currentPath()).absoluteFilePath(ui.lineEdit_OutputPath->text()));
}

void Quorvel::on_progressBar_Current_valueChanged(int value)
{
    ui.label_CurrentProgress->setText(QString::number(value) + "%");
}

void Quorvel::on_progressBar_Total_valueChanged(int value)
{
    ui.label_TotalProgress->setText(QString::number(value) + "%");
}
