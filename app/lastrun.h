#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

#include <functional>

// Reads the newest run log of the folder back and, when that run did not end cleanly, starts the
// crash reporter Velkin from the program folder, detached, with the run's eight details:
// dump path (empty), start time, application name, application version, plug-ins, build version,
// program path and log path.
void checkLastRun(QDir logFolder, QString programFolder);

// How the crash reporter is started: detached, its result ignored. Tests put a recorder here;
// an empty function restores the real start.
using DetachedStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
void setDetachedStarter(DetachedStarter starter);
