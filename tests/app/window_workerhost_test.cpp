#include <QThread>
#include <QThreadPool>
#include <atomic>

#include "workerhost.h"
#include "window_testenv.h"

namespace {

std::atomic<int> stepsDone{0};
std::atomic<bool> readerDone{false};
std::atomic<bool> workerDeleted{false};

// Stands in for the render worker: one slow step per queued call, and a frame reader on the
// global pool that outlives the step.
class SlowWorker : public QObject
{
    Q_OBJECT

public:
    ~SlowWorker() override { workerDeleted = true; }

public slots:
    void process()
    {
        QThreadPool::globalInstance()->start([] {
            QThread::msleep(300);
            readerDone = true;
        });
        QThread::msleep(200);
        ++stepsDone;
        QMetaObject::invokeMethod(this, "process", Qt::QueuedConnection);
    }
};

} // namespace

class WorkerHostTest : public QObject
{
    Q_OBJECT

private slots:
    // A stop while a step runs: the step ends, the queued next step never starts, the reader
    // finishes, and only then does stop return.
    void stopWaitsForTheRunningStepAndTheReaders()
    {
        auto* worker = new SlowWorker();
        WorkerHost host;
        host.start(worker);
        QVERIFY(host.running());
        QVERIFY(worker->thread() != QThread::currentThread());
        QMetaObject::invokeMethod(worker, "process", Qt::QueuedConnection);
        QThread::msleep(50); // the first step is running now
        bool stopRequested = false;
        host.stop([&] { stopRequested = true; });
        QVERIFY(stopRequested);
        QCOMPARE(stepsDone.load(), 1);
        QVERIFY(readerDone);
        QVERIFY(workerDeleted);
        QVERIFY(!host.running());
        host.stop({}); // a second stop does nothing
    }
};

QUORVEL_WINDOW_TEST_MAIN(WorkerHostTest)
#include "window_workerhost_test.moc"
