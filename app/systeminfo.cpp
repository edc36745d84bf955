/*
 * Gathers texts that describe the machine. LinuxSystemInfo reads text files under a root prefix,
 * plus QSysInfo. The four free functions turn any SystemInfoProvider's answers into display
 * strings, and each also logs its string with qDebug. A file that is missing reads as empty text,
 * so each reader yields an empty or zero result rather than an error.
 */
#include "systeminfo.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTextStream>

namespace {

// Missing or unreadable files give an empty string, in which fieldOf finds nothing.
QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The value of "key: value" or "key = value" lines, first match.
QString fieldOf(const QString& text, const QString& key, QChar separator)
{
    // Only the first separator splits a line, so values may contain it too. For example, "model
    // name\t: X" yields "X". The first matching line wins.
    const QStringList lines = text.split('\n');
    for (const QString& line : lines) {
        const int at = line.indexOf(separator);
        if (at > 0 && line.left(at).trimmed() == key)
            return line.mid(at + 1).trimmed();
    }
    return QString();
}

} // namespace

LinuxSystemInfo::LinuxSystemInfo(const QString& root)
    : root(root)
{
}

QString LinuxSystemInfo::productName() const
{
    return QSysInfo::prettyProductName();
}

QString LinuxSystemInfo::bitnessWord() const
{
    return QString::number(QSysInfo::WordSize);
}

QString LinuxSystemInfo::processorName() const
{
    const QString cpuinfo = readText(root + "/proc/cpuinfo");
    QString name = fieldOf(cpuinfo, "model name", ':');
    // Used when no "model name" line exists.
    if (name.isEmpty())
        name = fieldOf(cpuinfo, "Hardware", ':');
    return name;
}

QStringList LinuxSystemInfo::videoCards() const
{
    // Vendor ids of the three makers, in the order the log lists them.
    const QStringList vendors = {"0x10de", "0x8086", "0x1002"};
    const QStringList makers = {"NVIDIA", "Intel", "AMD"};
    QStringList cards = {QString(), QString(), QString()};
    const QDir drm(root + "/sys/class/drm");
    // Sorted by name, so card0 comes before card1. Only the first card of each maker fills its
    // slot.
    const QStringList entries = drm.entryList(QStringList() << "card*", QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        if (entry.contains('-'))
            continue; // connectors such as card0-HDMI-A-1
        const QString device = drm.filePath(entry) + "/device/";
        // The file holds text such as "0x8086\n". It is trimmed and lowercased to match the table.
        const QString vendor = readText(device + "vendor").trimmed().toLower();
        const int which = vendors.indexOf(vendor);
        if (which < 0 || !cards[which].isEmpty())
            continue;
        const QString deviceId = readText(device + "device").trimmed().toLower();
        const QString driver = fieldOf(readText(device + "uevent"), "DRIVER", '=');
        QString text = makers[which];
        if (!driver.isEmpty())
            text += " (" + driver + ")";
        if (!deviceId.isEmpty())
            text += " [" + vendor.mid(2) + ":" + deviceId.mid(2) + "]";
        cards[which] = text;
    }
    return cards;
}

bool LinuxSystemInfo::memory(quint64* totalBytes, quint64* freeBytes) const
{
    const QString meminfo = readText(root + "/proc/meminfo");
    // Takes the first word of the value and scales KiB to bytes. For example, "16318412 kB" gives
    // 16710053888. A failed parse gives 0.
    auto kib = [&](const char* key, bool* ok) {
        return fieldOf(meminfo, key, ':').section(' ', 0, 0).toULongLong(ok) * 1024;
    };
    bool okTotal = false;
    bool okFree = false;
    *totalBytes = kib("MemTotal", &okTotal);
    *freeBytes = kib("MemAvailable", &okFree);
    // Falls back to MemFree when MemAvailable is absent.
    if (!okFree)
        *freeBytes = kib("MemFree", &okFree);
    return okTotal && okFree;
}

QString systemVersionText(const SystemInfoProvider& info)
{
    const QString text = info.productName() + " " + info.bitnessWord();
    qDebug() << "SystemVersion : " << text;
    return text;
}

QString processorText(const SystemInfoProvider& info)
{
    const QString text = info.processorName();
    qDebug() << "CPU : " << text;
    return text;
}

QString videoCardText(const SystemInfoProvider& info)
{
    QString text;
    const QStringList cards = info.videoCards();
    // At most three slots are read, and empty ones are skipped. If slot 0 is empty, the first card
    // is added with a leading "\n", which the trim below removes.
    for (int i = 0; i < cards.size() && i < 3; ++i) {
        const QString card = cards[i].trimmed();
        if (card.isEmpty())
            continue;
        if (i == 0)
            text = card;
        else
            text += "\n" + card;
    }
    text = text.trimmed();
    qDebug() << "Video card : " << text;
    return text;
}

QString memoryText(const SystemInfoProvider& info)
{
    quint64 total = 0;
    quint64 free = 0;
    // If either value could not be read, both are shown as 0.00.
    if (!info.memory(&total, &free)) {
        total = 0;
        free = 0;
    }
    // Bytes to MiB. For example, 16710053888 bytes shows as "15935.95".
    const double scale = 1.0 / (1 << 20);
    const QString text = QString("free %1 MB / total %2 MB")
                             .arg(QString::asprintf("%.2f", double(free) * scale))
                             .arg(QString::asprintf("%.2f", double(total) * scale));
    qDebug() << "memory : " << text;
    return text;
}
