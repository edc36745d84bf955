#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QThread;

// Owns the render worker's thread. The worker runs one step per queued call, so quitting the
// thread's event loop lets the running step end and drops the steps still queued.
class WorkerHost
{
public:
    WorkerHost() = default;
    ~WorkerHost();
    WorkerHost(const WorkerHost&) = delete;
    WorkerHost& operator=(const WorkerHost&) = delete;

    // Moves the worker (no parent) to a new thread and starts it.
    void start(QObject* worker);

    // Runs the worker's own stop (which cancels and lets the running step end), stops the
    // thread, waits for the frame readers of the global thread pool and deletes the worker.
    // Safe to call more than once.
    void stop(const std::function<void()>& stopWorker);

    bool running() const;

private:
    QThread* thread = nullptr;
    QObject* worker = nullptr;
};
