#include "lastrun.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTextStream>

#include "quorvel.h"
#include "runlog.h"

namespace {

DetachedStarter& starter()
{
    static DetachedStarter installed;
    return installed;
}

bool startDetached(const QString& program, const QStringList& arguments)
{
    if (starter())
        return starter()(program, arguments);
    return QProcess::startDetached(program, arguments);
}

} // namespace

void setDetachedStarter(DetachedStarter start)
{
    starter() = std::move(start);
}

namespace {

// The "[QuorvelLog] key -> value" entries of a run log; a later line replaces an earlier value.
// False when the file cannot be read.
bool readRunLogEntries(const QString& path, QMap<QString, QString>& values)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QTextStream stream(&file);
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        if (line.mid(0, 12) != "[QuorvelLog]")
            continue;
        const QStringList parts = line.mid(13).split(" -> ", Qt::KeepEmptyParts, Qt::CaseSensitive);
        if (parts.size() == 2)
            values.insert(parts[0], parts[1]);
    }
    return true;
}

// Starts the crash reporter with the run's details, unless its log lacks what the reporter needs.
void offerReport(const QMap<QString, QString>& values, const QString& programFolder)
{
    if (values.value("app name").isEmpty() || values.value("log path").isEmpty() ||
        values.value("app version").isEmpty())
        return;

    const QStringList arguments{QString(),
                                values.value("start time"),
                                values.value("app name"),
                                values.value("app version"),
                                values.value("app plugins"),
                                values.value("build version"),
                                values.value("app path"),
                                values.value("log path")};
    const QString program = programFolder + "/Velkin";
    qWarning().noquote() << "[execute crash handler] " + program;
    qWarning() << arguments;
    startDetached(program, arguments);
}

} // namespace

void checkLastRun(QDir logFolder, QString programFolder)
{
    logFolder.setNameFilters(QStringList() << "*.log");
    logFolder.setFilter(QDir::Files);
    const QStringList names = logFolder.entryList();
    if (names.isEmpty())
        return;

    // Log names begin with the start time, so the last by name is the newest run.
    const QString path = logFolder.filePath(names.last());
    QMap<QString, QString> values;
    if (!readRunLogEntries(path, values) || values.value("finished") == "true")
        return;
    // Another process still holds the log: that run has not crashed, it is still ending (or
    // still running). A lock left by a dead process counts as before.
    if (runLogHolder(path) == RunLogHolder::AnotherProcess) {
        qDebug().noquote() << "the run of" << path << "is still ending; no crash report";
        return;
    }
    offerReport(values, programFolder);
}

void offerRunReport(const QString& logPath, const QString& programFolder)
{
    QMap<QString, QString> values;
    if (!readRunLogEntries(logPath, values) || values.value("finished") == "true")
        return;
    offerReport(values, programFolder);
}

void Quorvel::on_actionFeedback_triggered()
{
    // This run's own log, not the newest of the folder: another Quorvel started later (and
    // still running) owns the newest one.
    offerRunReport(runLogPath(), QCoreApplication::applicationDirPath());
}
