#pragma once

// Shared helpers of the engine tests: a worker on its own thread, as the window runs it, and a
// recorder of everything it signals, in order.

#include "engine/quorvelhelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Readable failure messages for lists of events.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

class WorkerRun {
 public:
  WorkerRun() {
    helper = new QuorvelHelper;
    // Recorded on the worker's thread, in emission order.
    QObject::connect(helper, &QuorvelHelper::jobProgress, helper,
                     [this](int p, int n, float from, float to) {
                       add(QStringLiteral("progress %1 %2 %3 %4").arg(p).arg(n).arg(from).arg(to));
                     }, Qt::DirectConnection);
    QObject::connect(helper, &QuorvelHelper::jobCanceled, helper,
                     [this](int id, const QString &message) {
                       add(QStringLiteral("canceled %1 %2").arg(id).arg(message));
                     }, Qt::DirectConnection);
    QObject::connect(helper, &QuorvelHelper::resolutionLoaded, helper,
                     [this](int p, const QList<QString> &sizes) {
                       add(QStringLiteral("resolution %1 [%2]").arg(p).arg(QStringList(sizes).join(',')));
                     }, Qt::DirectConnection);
    QObject::connect(helper, &QuorvelHelper::runEnded, helper, [this] { add(QStringLiteral("ended")); },
                     Qt::DirectConnection);
    helper->moveToThread(&thread);
    thread.start();
  }
  ~WorkerRun() {
    helper->stopAndWait();
    delete helper;
  }

  // Waits until at least `count` events were seen (or `ms` passed), then a little longer to
  // catch anything that should not have come.
  QStringList waitFor(int count, int ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (size() < count && timer.elapsed() < ms) {
      QCoreApplication::processEvents();
      QThread::msleep(5);
    }
    QThread::msleep(200);
    QMutexLocker lock(&mutex);
    return events;
  }
  int size() {
    QMutexLocker lock(&mutex);
    return events.size();
  }

  QuorvelHelper *helper;
  QThread thread;
  // Called on the worker's thread right after each event, e.g. to cancel at a given moment.
  std::function<void(const QString &event)> onEvent;

 private:
  void add(const QString &event) {
    {
      QMutexLocker lock(&mutex);
      events.append(event);
    }
    if (onEvent) onEvent(event);
  }
  QMutex mutex;
  QStringList events;
};

// Collects every Qt message of every thread while it lives.
class LogCapture {
 public:
  LogCapture() { previous = qInstallMessageHandler(&LogCapture::keep); }
  ~LogCapture() {
    qInstallMessageHandler(previous);
    QMutexLocker lock(&mutex());
    lines().clear();
  }
  QStringList all() {
    QMutexLocker lock(&mutex());
    return lines();
  }
  // The lines that contain every one of `parts`.
  QStringList matching(const QStringList &parts) {
    QStringList found;
    for (const QString &line : all()) {
      bool ok = true;
      for (const QString &part : parts) ok = ok && line.contains(part);
      if (ok) found << line;
    }
    return found;
  }

 private:
  static void keep(QtMsgType, const QMessageLogContext &, const QString &message) {
    QMutexLocker lock(&mutex());
    lines() << message;
  }
  static QMutex &mutex() {
    static QMutex m;
    return m;
  }
  static QStringList &lines() {
    static QStringList l;
    return l;
  }
  QtMessageHandler previous;
};

// A second Quorvel of the same user, in a process of its own (tests/engine/main.cpp): starts a
// job every 30 ms (arguments: see conversion_test.cpp).
int secondQuorvel(const QStringList &arguments);
// One render job as another user (tests/engine/main.cpp; arguments: see write_test.cpp).
int renderAs(const QStringList &arguments);

// Writes a small file, making its folder first.
inline void writeFile(const QString &path, const QByteArray &content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
}

inline QSharedPointer<RenderJob> makeJob(const QString &out_dir, const QString &out_fn,
                                         const QStringList &inputs) {
  auto job = QSharedPointer<RenderJob>::create();
  job->out_dir = out_dir;
  job->out_fn = out_fn;
  job->in_fns = inputs;
  return job;
}
