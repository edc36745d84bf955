#pragma once

#include <QDir>
#include <QLockFile>
#include <QString>
#include <QtGlobal>

#include <memory>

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

// Deletes the first "*.log" files of the log folder (by name, ignoring case) until `keep` remain,
// each with its lock file when no live run holds it.
void pruneLogs(int keep);

// The lock beside a run log ("<log>.lock"). The program holds it from its start lines until the
// process ends, so a log without its clean-end line can be told apart: still held, the run is
// still ending (after its window closed it may finish a render step for some seconds); left
// behind by a process that is gone, the run crashed.
QString runLogLockPath(const QString& logPath);

// Who holds the lock of a run log. Looking removes a stale lock (its process is gone).
enum class RunLogHolder { Nobody, ThisProcess, AnotherProcess };
RunLogHolder runLogHolder(const QString& logPath);

// Holds the lock of a run log for the lifetime of the object.
class RunLogLock
{
public:
    explicit RunLogLock(const QString& logPath);
    ~RunLogLock();
    RunLogLock(const RunLogLock&) = delete;
    RunLogLock& operator=(const RunLogLock&) = delete;

private:
    std::unique_ptr<QLockFile> lock;
};
