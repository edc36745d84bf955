#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// What the machine tells about itself, behind an interface so tests can give fixed values.
class SystemInfoProvider
{
public:
    virtual ~SystemInfoProvider() = default;

    virtual QString productName() const = 0;  // e.g. "Debian GNU/Linux 12 (bookworm)"
    virtual QString bitnessWord() const = 0;  // "64" or "32"
    virtual QString processorName() const = 0;
    // The descriptions of the NVIDIA, Intel and AMD display adapters, in this order; an empty
    // entry where there is none of that maker.
    virtual QStringList videoCards() const = 0;
    // Physical memory in bytes; false when it cannot be read.
    virtual bool memory(quint64* totalBytes, quint64* freeBytes) const = 0;
};

// Reads /proc/cpuinfo, /sys/class/drm, /proc/meminfo and QSysInfo.
class LinuxSystemInfo : public SystemInfoProvider
{
public:
    explicit LinuxSystemInfo(const QString& root = QString());

    QString productName() const override;
    QString bitnessWord() const override;
    QString processorName() const override;
    QStringList videoCards() const override;
    bool memory(quint64* totalBytes, quint64* freeBytes) const override;

private:
    QString root; // prefix for /proc and /sys, so a test can point it at a fixture tree
};

// The four texts that describe the machine; each also writes its debug line.
QString systemVersionText(const SystemInfoProvider& info);
QString processorText(const SystemInfoProvider& info);
QString videoCardText(const SystemInfoProvider& info);
QString memoryText(const SystemInfoProvider& info);
