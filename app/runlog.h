#pragma once

#include <QDir>
#include <QString>
#include <QtGlobal>

// The run log: one file per run under the per-user data folder, its start lines, the line
// that marks a clean end, and the message handler that appends every diagnostic to it.

// The log folder ("log" under the per-user data location), created when missing.
QDir logDirectory();

// Sets the run-log writers' copy of the log file path.
void setRunLogPath(const QString& path);
QString runLogPath();

// Sets the message handler's copy of the log file path.
void setMessageLogPath(const QString& path);

// Writes the five "[QuorvelLog] key -> value" lines that open a run.
void writeRunLogStart();

// Appends "[QuorvelLog] finished -> true".
void writeRunLogFinished();

// Appends one line per message; a fatal message aborts after its line is written.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// The message text as it goes into the log: carriage returns and line feeds become the
// visible escapes \r and \n, so a message can never start a line of its own.
QString oneLineMessage(const QString& message);

// Deletes the first "*.log" files of the log folder (by name, ignoring case) until `keep` remain.
void pruneLogs(int keep);
