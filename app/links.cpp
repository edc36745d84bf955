/*
 * Builds the program's outgoing addresses from application settings. Each setting is read afresh
 * on every call, with a built-in default when it is missing or empty. withConfiguredHosts rewrites
 * the links in ready-made text to the same configured hosts.
 */
#include "links.h"

#include <QSettings>

namespace links {

namespace {

const char* const defaultMakerHost = "www.brenik.example";
const char* const defaultConverterHost = "download.dngconverter.example";
const char* const defaultHelpHost = "helpx.rawsupport.example";

// A default-constructed QSettings depends on the application's organisation and name, so those
// must be set before the first call.
QString setting(const char* key, const QString& fallback)
{
    const QString value = QSettings().value(key).toString();
    return value.isEmpty() ? fallback : value;
}

QString makerHost()
{
    return setting("home_host", defaultMakerHost);
}

QString converterHost()
{
    return setting("converter_host", defaultConverterHost);
}

QString helpHost()
{
    return setting("help_host", defaultHelpHost);
}

} // namespace

QString makerDomain()
{
    return setting("maker_domain", "brenik.example");
}

QUrl home()
{
    return QUrl("https://" + makerHost() + "/?referer=quorvel", QUrl::TolerantMode);
}

QUrl facebook()
{
    return QUrl(setting("facebook_url", "https://social-a.example/brenik"), QUrl::TolerantMode);
}

QUrl weibo()
{
    return QUrl(setting("weibo_url", "https://social-b.example/brenik"), QUrl::TolerantMode);
}

QUrl converterDownload()
{
    return QUrl("https://" + converterHost() + "/pub/adobe/dng/win/DNGConverter_10_4.exe", QUrl::TolerantMode);
}

QString withConfiguredHosts(QString richText)
{
    richText.replace(QLatin1String("//") + defaultMakerHost + "/", "//" + makerHost() + "/");
    richText.replace(QLatin1String("//") + defaultConverterHost + "/", "//" + converterHost() + "/");
    richText.replace(QLatin1String("//") + defaultHelpHost + "/", "//" + helpHost() + "/");
    return richText;
}

} // namespace links
