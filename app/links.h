#pragma once

#include <QString>
#include <QUrl>

// The addresses the program opens. Every host is a setting of the application's scope, so a
// build can point at other servers without a change of code; the defaults are placeholders.
namespace links {

// The maker's web domain, also the application's organisation domain (read once the
// application's name and organisation are set).
QString makerDomain();

QUrl home();              // the maker's home page, "/?referer=quorvel"
QUrl facebook();          // the maker's page on Facebook
QUrl weibo();             // the maker's page on Weibo
QUrl converterDownload(); // the DNG converter's installer

// Replaces the default hosts in a notice's links by the configured ones.
QString withConfiguredHosts(QString richText);

} // namespace links
