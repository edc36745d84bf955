#pragma once

#include <QString>

// Velkin only reads Quorvel's settings (organisation "Brenik", application "Quorvel", native
// format); it never writes one.
namespace VelkinSettings {

// The "Language" value as a string; empty when unset.
QString language();

// True when `language` selects the Chinese translation: exactly "CHINESE", nothing else.
bool isChinese(const QString& language);

// The log collection service: base address (scheme, host, optional port) and the two fixed
// values the service files every report under. The settings "log_service_url",
// "log_service_title" and "log_service_uuid" override them; unset or empty, the defaults apply.
QString logServiceBaseUrl();
QString reportTitle();
QString reportUuid();

extern const char* const defaultLogServiceBaseUrl;
extern const char* const defaultReportTitle;
extern const char* const defaultReportUuid;

} // namespace VelkinSettings
