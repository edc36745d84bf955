#pragma once

#include "systeminfo.h"

// Fixed system lines for windows built in tests, so no test reads the real machine.
class QuietSystemInfo : public SystemInfoProvider
{
public:
    QString productName() const override { return "Test OS"; }
    QString bitnessWord() const override { return "64"; }
    QString processorName() const override { return "Test CPU"; }
    QStringList videoCards() const override { return {}; }
    bool memory(quint64* total, quint64* free) const override
    {
        *total = *free = 0;
        return false;
    }
};
