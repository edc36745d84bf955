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

void checkLastRun(QDir logFolder, QString programFolder)
{
    logFolder.setNameFilters(QStringList() << "*.log");
    logFolder.setFilter(QDir::Files);
    const QStringList names = logFolder.entryList();
    if (names.isEmpty())
        return;

    // Log names begin with the start time, so the last by name is the newest run.
    QFile file(logFolder.filePath(names.last()));
    if (!file.open(QIODevice::ReadOnly))
        return;
    QMap<QString, QString> values;
    QTextStream stream(&file);
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        if (line.mid(0, 12) != "[QuorvelLog]")
            continue;
        const QStringList parts = line.mid(13).split(" -> ", Qt::KeepEmptyParts, Qt::CaseSensitive);
        if (parts.size() == 2)
            values.insert(parts[0], parts[1]);
    }
    file.close();

    if (values.value("finished") == "true")
        return;
    // Another process still holds the log: that run has not crashed, it is still ending (or
    // still running). The own run's log (Feedback) and a lock left by a dead process count
    // as before.
    if (runLogHolder(file.fileName()) == RunLogHolder::AnotherProcess) {
        qDebug().noquote() << "the run of" << file.fileName() << "is still ending; no crash report";
        return;
    }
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

void Quorvel::on_actionFeedback_triggered()
{
    checkLastRun(logDirectory(), QCoreApplication::applicationDirPath());
}
