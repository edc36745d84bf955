/*
 * Checks the text the window builds from system facts and the exact lines it logs while building
 * it. FakeInfo stands in for SystemInfoProvider, with public fields that each test sets. A message
 * handler is installed in init() and removed in cleanup(); it gathers every logged message into
 * captured, so each test compares both the returned text and the log lines. Two further tests run
 * the Linux provider: one on a fake /proc and /sys tree under a temporary folder, one on the
 * running machine.
 */
#include <QDir>
#include <QFile>

#include "systeminfo.h"
#include "window_testenv.h"

namespace {

// Each getter returns its field unchanged, and memory() writes both outputs even when memoryKnown
// is false, so a test can check how an unknown size is shown while the fields still hold numbers.
class FakeInfo : public SystemInfoProvider
{
public:
    QString product = "Windows 10";
    QString bits = "64";
    QString cpu;
    QStringList cards;
    bool memoryKnown = true;
    quint64 total = 0;
    quint64 free = 0;

    QString productName() const override { return product; }
    QString bitnessWord() const override { return bits; }
    QString processorName() const override { return cpu; }
    QStringList videoCards() const override { return cards; }
    bool memory(quint64* t, quint64* f) const override
    {
        *t = total;
        *f = free;
        return memoryKnown;
    }
};

// Filled by capture() and emptied by init(), so it holds only the current test's messages.
QStringList captured;

void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    captured << message;
}

// Creates the missing parent folders first, since the fixture paths reach several levels below the
// temporary root.
void write(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

class SystemInfoTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        captured.clear();
        qInstallMessageHandler(capture);
    }
    void cleanup() { qInstallMessageHandler(nullptr); }

    void videoCards_data()
    {
        QTest::addColumn<QStringList>("cards"); // NVIDIA, Intel, AMD
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        // All three slots are empty, so the text is empty, yet one log line still appears with an
        // empty quoted value.
        QTest::newRow("none") << QStringList{"", "", ""} << "" << "Video card :  \"\"";
        QTest::newRow("intel only") << QStringList{"", "Intel UHD 630", ""} << "Intel UHD 630"
                                    << "Video card :  \"Intel UHD 630\"";
        QTest::newRow("nvidia and amd") << QStringList{"GTX 1080", "", "RX 580"} << "GTX 1080\nRX 580"
                                        << "Video card :  \"GTX 1080\\nRX 580\"";
        // Each entry is trimmed and a blank one is dropped, so tabs, spaces and a trailing newline
        // vanish before the entries are joined with newlines; the log line shows those newlines
        // escaped.
        QTest::newRow("blanks trimmed") << QStringList{"  GTX 1080 ", "   ", "\tRX 580\n"} << "GTX 1080\nRX 580"
                                        << "Video card :  \"GTX 1080\\nRX 580\"";
        QTest::newRow("all three") << QStringList{"N", "I", "A"} << "N\nI\nA" << "Video card :  \"N\\nI\\nA\"";
    }

    void videoCards()
    {
        QFETCH(QStringList, cards);
        QFETCH(QString, text);
        QFETCH(QString, line);
        FakeInfo info;
        info.cards = cards;
        QCOMPARE(videoCardText(info), text);
        // Exactly one message is expected per call.
        QCOMPARE(captured, QStringList() << line);
    }

    void otherLines()
    {
        FakeInfo info;
        info.cpu = "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz";
        info.total = 17179869184ull; // 16 GiB
        // 5368709120 + 524288 bytes is 5120 MiB plus 0.5 MiB, shown as 5120.50; 17179869184 bytes
        // is 16384 MiB, so MB here means 1048576 bytes.
        info.free = 5368709120ull + 524288; // 5 GiB and half a MiB
        QCOMPARE(systemVersionText(info), QString("Windows 10 64"));
        QCOMPARE(processorText(info), info.cpu);
        QCOMPARE(memoryText(info), QString("free 5120.50 MB / total 16384.00 MB"));
        // When memory() reports failure, the text shows zeros for both sizes, even though total
        // and free still hold 16 GiB and about 5 GiB.
        info.memoryKnown = false;
        QCOMPARE(memoryText(info), QString("free 0.00 MB / total 0.00 MB"));
        // Each call logs one line in call order, both memory calls included.
        QCOMPARE(captured, QStringList() << "SystemVersion :  \"Windows 10 64\""
                                         << "CPU :  \"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\""
                                         << "memory :  \"free 5120.50 MB / total 16384.00 MB\""
                                         << "memory :  \"free 0.00 MB / total 0.00 MB\"");
    }

    // The Linux provider on a fixture tree of /proc and /sys.
    void linuxProviderOnAFixture()
    {
        QTemporaryDir root;
        write(root.path() + "/proc/cpuinfo",
              "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Test CPU @ 3.00GHz\n\n"
              "processor\t: 1\nmodel name\t: Test CPU @ 3.00GHz\n");
        // The test expects free memory to come from MemAvailable rather than MemFree, and every kB
        // value to be multiplied by 1024.
        write(root.path() + "/proc/meminfo", "MemTotal:       16384 kB\nMemFree:         1024 kB\nMemAvailable:    8192 kB\n");
        write(root.path() + "/sys/class/drm/card0/device/vendor", "0x1002\n");
        write(root.path() + "/sys/class/drm/card0/device/device", "0x67df\n");
        write(root.path() + "/sys/class/drm/card0/device/uevent", "DRIVER=amdgpu\nPCI_ID=1002:67DF\n");
        // A connector entry beside card0; the expected list has no separate entry for it.
        write(root.path() + "/sys/class/drm/card0-HDMI-A-1/status", "connected\n");
        write(root.path() + "/sys/class/drm/card1/device/vendor", "0x8086\n");
        write(root.path() + "/sys/class/drm/card1/device/device", "0x3e92\n");
        write(root.path() + "/sys/class/drm/card2/device/vendor", "0x1234\n"); // another maker: not listed
        const LinuxSystemInfo info(root.path());
        QCOMPARE(info.processorName(), QString("Test CPU @ 3.00GHz"));
        // Three slots in NVIDIA, Intel, AMD order: with no NVIDIA card the first slot is empty,
        // each listed card shows vendor:device in lower case, and the AMD card adds its driver
        // from uevent.
        QCOMPARE(info.videoCards(), QStringList() << "" << "Intel [8086:3e92]" << "AMD (amdgpu) [1002:67df]");
        quint64 total = 0;
        quint64 free = 0;
        QVERIFY(info.memory(&total, &free));
        QCOMPARE(total, quint64(16384) * 1024);
        QCOMPARE(free, quint64(8192) * 1024);
        // The empty NVIDIA slot is dropped from the joined text.
        QCOMPARE(videoCardText(info), QString("Intel [8086:3e92]\nAMD (amdgpu) [1002:67df]"));

        // A root with no files: every lookup yields nothing, and memory() reports failure rather
        // than stopping the test.
        const LinuxSystemInfo empty(root.path() + "/nothing");
        QCOMPARE(empty.processorName(), QString());
        QCOMPARE(empty.videoCards(), QStringList() << "" << "" << "");
        QVERIFY(!empty.memory(&total, &free));
    }

    void linuxProviderSmoke()
    {
        // Reads the real system, so only shapes and ranges are checked, not values.
        const LinuxSystemInfo info;
        QVERIFY(!info.productName().isEmpty());
        QCOMPARE(info.bitnessWord(), QString::number(QSysInfo::WordSize));
        quint64 total = 0;
        quint64 free = 0;
        QVERIFY(info.memory(&total, &free));
        QVERIFY(total > 0 && free <= total);
        QCOMPARE(info.videoCards().size(), 3);
        QVERIFY(memoryText(info).contains(QRegularExpression("^free \\d+\\.\\d\\d MB / total \\d+\\.\\d\\d MB$")));
    }
};

QUORVEL_WINDOW_TEST_MAIN(SystemInfoTest)
#include "window_systeminfo_test.moc"
