#include "velkinsettings.h"

#include <QSettings>
#include <QVariant>

namespace VelkinSettings {

// ".invalid" can never resolve, so an unconfigured installation sends nothing anywhere.
const char* const defaultLogServiceBaseUrl = "https://log.quorvel.invalid";
const char* const defaultReportTitle = "TELVO";
const char* const defaultReportUuid = "510619";

namespace {

QVariant readValue(const QString& key, const QVariant& fallback)
{
    // Velkin sets no organisation or application name of its own, so the scope is named here.
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Brenik"),
                             QStringLiteral("Quorvel"));
    return settings.value(key, fallback);
}

} // namespace

QString language()
{
    return readValue(QStringLiteral("Language"), QVariant()).toString();
}

bool isChinese(const QString& language)
{
    return language == QLatin1String("CHINESE");
}

QString logServiceBaseUrl()
{
    return readValue(QStringLiteral("LogService/BaseUrl"), QString::fromLatin1(defaultLogServiceBaseUrl))
        .toString();
}

QString reportTitle()
{
    return readValue(QStringLiteral("LogService/Title"), QString::fromLatin1(defaultReportTitle)).toString();
}

QString reportUuid()
{
    return readValue(QStringLiteral("LogService/Uuid"), QString::fromLatin1(defaultReportUuid)).toString();
}

} // namespace VelkinSettings
