#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

#include <functional>

// At start-up: reads the newest run log of the folder back and, when that run did not end
// cleanly, starts the crash reporter Velkin from the program folder, detached, with the run's
// eight details: dump path (empty), start time, application name, application version, plug-ins,
// build version, program path and log path. A log whose lock a live process holds is no crash
// (that run is still ending, or still running) and is not offered.
void checkLastRun(QDir logFolder, QString programFolder);

// Help -> Feedback: the same report for the given run log (this run's own, which has no clean-end
// line yet), whoever else is running.
void offerRunReport(const QString& logPath, const QString& programFolder);

// How the crash reporter is started: detached, its result ignored. Tests put a recorder here;
// an empty function restores the real start.
using DetachedStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
void setDetachedStarter(DetachedStarter starter);
