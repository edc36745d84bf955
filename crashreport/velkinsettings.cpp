#include "velkinsettings.h"

#include <QSettings>
#include <QVariant>

namespace VelkinSettings {

// A reserved name that never resolves: an unconfigured installation sends nothing anywhere.
const char* const defaultLogServiceBaseUrl = "https://log.quorvel.example";
const char* const defaultReportTitle = "TELVO";
const char* const defaultReportUuid = "510619";

namespace {

QVariant readValue(const QString& key)
{
    // Velkin sets no organisation or application name of its own, so the scope is named here.
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Brenik"),
                             QStringLiteral("Quorvel"));
    return settings.value(key);
}

// An unset or empty value falls back to the built-in one.
QString readString(const char* key, const char* fallback)
{
    const QString value = readValue(QLatin1String(key)).toString();
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

} // namespace

QString language()
{
    return readValue(QStringLiteral("Language")).toString();
}

bool isChinese(const QString& language)
{
    return language == QLatin1String("CHINESE");
}

QString logServiceBaseUrl()
{
    return readString("log_service_url", defaultLogServiceBaseUrl);
}

QString reportTitle()
{
    return readString("log_service_title", defaultReportTitle);
}

QString reportUuid()
{
    return readString("log_service_uuid", defaultReportUuid);
}

} // namespace VelkinSettings
