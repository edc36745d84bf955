// The window's banner slots while the banner feed is not part of the build: the progress page
// then shows no carousel.

#include "quorvel.h"

#include "bannerfeed.h"

void Quorvel::requestBannerFeed()
{
}

void Quorvel::finishedSlot(QNetworkReply* reply)
{
    reply->deleteLater();
}

void Quorvel::SelectChanged(int)
{
}

QString Quorvel::getFileMD5(QString file)
{
    return ::getFileMD5(file);
}

void Quorvel::defaultCarouseImage()
{
}

void Quorvel::addImage(QString, QString)
{
}
