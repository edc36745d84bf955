#include "workerhost.h"

#include <QThread>
#include <QThreadPool>

WorkerHost::~WorkerHost()
{
    stop({});
}

void WorkerHost::start(QObject* newWorker)
{
    if (thread)
        return;
    worker = newWorker;
    thread = new QThread();
    worker->moveToThread(thread);
    thread->start(QThread::InheritPriority);
}

void WorkerHost::stop(const std::function<void()>& stopWorker)
{
    if (!thread)
        return;
    if (stopWorker)
        stopWorker();
    thread->quit();
    thread->wait();
    // Readers that a load step gave up on may still be converting or reading.
    QThreadPool::globalInstance()->waitForDone();
    delete worker;
    worker = nullptr;
    delete thread;
    thread = nullptr;
}

bool WorkerHost::running() const
{
    return thread && thread->isRunning();
}
