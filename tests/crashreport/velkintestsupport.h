#pragma once

// Shared by Velkin's tests: a command line that a test can change while the application
// object exists, private settings, and a main() that prepares both.

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace VelkinTest {

// QCoreApplication keeps a reference to argc and the argv array it was built with and reads
// them on every arguments() call, so rewriting them gives the code under test a new command
// line without a new process.
struct CommandLine {
    static constexpr int capacity = 32;
    static inline int argc = 1;
    static inline char* argv[capacity + 1] = {};
    static inline QList<QByteArray> storage;
};

// Positions 1.. of the command line; position 0 stays the test program.
inline void setArguments(const QStringList& positions)
{
    Q_ASSERT(positions.size() < CommandLine::capacity);
    QList<QByteArray> storage{CommandLine::storage.value(0)};
    for (const QString& p : positions)
        storage << p.toLocal8Bit();
    CommandLine::storage = storage;
    for (int i = 0; i < storage.size(); ++i)
        CommandLine::argv[i] = CommandLine::storage[i].data();
    CommandLine::argv[storage.size()] = nullptr;
    CommandLine::argc = storage.size();
}

// Proxy settings that would send the tests' requests to 127.0.0.1 elsewhere.
inline const char* const proxyVariables[] = {"http_proxy", "https_proxy", "all_proxy",
                                             "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"};

// The eight values that Quorvel passes after an unclean run.
inline QStringList quorvelArguments(const QString& logPath, const QString& version = QStringLiteral("1.0.0.10"))
{
    return {QString(), QStringLiteral("1765950000"), QStringLiteral("Quorvel"), version, QString(), QString(),
            QStringLiteral("/opt/quorvel/Quorvel"), logPath};
}

// Quorvel's settings scope, as Velkin reads it.
inline std::unique_ptr<QSettings> quorvelSettings()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Brenik"),
                                       QStringLiteral("Quorvel"));
}

// Runs the event loop as main() does and returns its exit code; `action` runs inside it. A
// program that never asks to end gives 99 after a minute: a guard against a hang only, long
// enough that a loaded machine does not cut a slow but sound upload short.
inline int runEventLoop(const std::function<void()>& action)
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(60000);
    QTimer::singleShot(0, action);
    return QCoreApplication::exec();
}

// Runs the test object with a private configuration folder (QSettings takes the folder from
// the environment once, before its first use) and no proxy between the tests and 127.0.0.1.
template <typename TestObject>
int run(int realArgc, char** realArgv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    for (const char* var : proxyVariables)
        qunsetenv(var);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    CommandLine::storage = {QByteArray(realArgv[0])};
    setArguments({});
    QApplication app(CommandLine::argc, CommandLine::argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestObject test;
    return QTest::qExec(&test, realArgc, realArgv);
}

} // namespace VelkinTest

#define VELKIN_TEST_MAIN(TestObject)                                                                   \
    int main(int argc, char** argv) { return VelkinTest::run<TestObject>(argc, argv); }
