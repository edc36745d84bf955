#include "runlog.h"

#include "engine/filenames.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTextStream>

#include <cstdlib>

namespace {

// One lock for every append to the run log: message lines of all threads and the clean-end line.
QMutex& logLock()
{
    static QMutex lock;
    return lock;
}

QString& writersPath()
{
    static QString path;
    return path;
}

QString& handlerPath()
{
    static QString path;
    return path;
}

const char* lineFormat(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "Debug: %s (%s:%u, %s)\n";
    case QtInfoMsg: return "Info: %s (%s:%u, %s)\n";
    case QtWarningMsg: return "Warning: %s (%s:%u, %s)\n";
    case QtCriticalMsg: return "Critical: %s (%s:%u, %s)\n";
    case QtFatalMsg: return "Fatal: %s (%s:%u, %s)\n";
    }
    return "Debug: %s (%s:%u, %s)\n";
}

void appendEntry(QTextStream& out, const char* key, const QString& value)
{
    out << "[QuorvelLog] " << key << " -> " << value << Qt::endl;
}

} // namespace

QDir logDirectory()
{
    QDir dir(QDir(QStandardPaths::writableLocation(QStandardPaths::DataLocation)).filePath("log"));
    dir.mkpath(".");
    return dir;
}

void setRunLogPath(const QString& path)
{
    writersPath() = path;
}

QString runLogPath()
{
    return writersPath();
}

void setMessageLogPath(const QString& path)
{
    QMutexLocker locker(&logLock());
    handlerPath() = path;
}

void writeRunLogStart()
{
    QFile file(writersPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QTextStream out(&file);
    appendEntry(out, "start time", QString::number(uint(QDateTime::currentDateTime().toSecsSinceEpoch())));
    appendEntry(out, "app name", QCoreApplication::applicationName());
    appendEntry(out, "app version", QCoreApplication::applicationVersion());
    appendEntry(out, "app path", QCoreApplication::applicationFilePath());
    appendEntry(out, "log path", writersPath());
}

void writeRunLogFinished()
{
    QMutexLocker locker(&logLock());
    QFile file(writersPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QTextStream out(&file);
    out << "[QuorvelLog] finished -> true" << Qt::endl;
}

QString oneLineMessage(const QString& message)
{
    if (!message.contains(QLatin1Char('\n')) && !message.contains(QLatin1Char('\r')))
        return message;
    QString escaped = message;
    escaped.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return escaped;
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker locker(&logLock());
        // UTF-8 that keeps file names whose bytes are not UTF-8, so that a path logged or
        // passed on after this message still names the same file. Installed at the first
        // message and then left alone: another thread may be encoding a name right now.
        useExactUtf8FileNames();
        const QByteArray text = oneLineMessage(message).toLocal8Bit();
        const QString line = QString::asprintf(lineFormat(type), text.constData(),
                                               context.file ? context.file : "", unsigned(context.line),
                                               context.function ? context.function : "");
        QFile file(handlerPath());
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            QTextStream out(&file);
            out << line;
        }
    }
    if (type == QtFatalMsg)
        std::abort();
}

void pruneLogs(int keep)
{
    try {
        QDir dir = logDirectory();
        dir.setNameFilters(QStringList() << "*.log");
        dir.setFilter(QDir::Files);
        int count = dir.entryList().size();
        const QStringList names = dir.entryList();
        for (const QString& name : names) {
            if (count <= keep)
                break;
            dir.remove(name);
            runLogHolder(dir.filePath(name)); // takes a stale lock with it
            --count;
        }
    } catch (...) {
        // Housekeeping must never keep the program from closing.
    }
}

QString runLogLockPath(const QString& logPath)
{
    return logPath + ".lock";
}

namespace {

std::unique_ptr<QLockFile> runLogLockFile(const QString& logPath)
{
    auto lock = std::make_unique<QLockFile>(runLogLockPath(logPath));
    // A run may last for days: only a holder that is gone makes a lock stale, never its age.
    lock->setStaleLockTime(0);
    return lock;
}

} // namespace

RunLogHolder runLogHolder(const QString& logPath)
{
    const std::unique_ptr<QLockFile> lock = runLogLockFile(logPath);
    qint64 pid = 0;
    QString host, application;
    if (!lock->getLockInfo(&pid, &host, &application)) {
        // No lock, or one that names no holder (cut short when written): nobody runs with it.
        lock->removeStaleLockFile();
        return RunLogHolder::Nobody;
    }
    if (pid == QCoreApplication::applicationPid() && host == QSysInfo::machineHostName())
        return RunLogHolder::ThisProcess;
    // Taking the lock succeeds only when its holder is gone; the stale file goes with it.
    if (lock->tryLock(0)) {
        lock->unlock();
        return RunLogHolder::Nobody;
    }
    return lock->error() == QLockFile::LockFailedError ? RunLogHolder::AnotherProcess : RunLogHolder::Nobody;
}

RunLogLock::RunLogLock(const QString& logPath)
    : lock(runLogLockFile(logPath))
{
    if (!lock->tryLock(0))
        qWarning().noquote() << "cannot lock the run log" << runLogLockPath(logPath);
}

RunLogLock::~RunLogLock() = default;
