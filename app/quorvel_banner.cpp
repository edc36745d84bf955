// The window's banner slots. The feed, the picture cache and the carousel's placement live in
// BannerFeed, which keeps the window's `carousel` pointing at the current carousel so that
// render control can ask it for its first picture.

#include "quorvel.h"

#include "bannerfeed.h"
#include "carouselimagewindow.h"
#include "links.h"

#include <QNetworkReply>

void Quorvel::requestBannerFeed()
{
    if (!bannerFeed) {
        bannerFeed = new BannerFeed(this, ui.horizontalLayoutMain, feedManager, this);
        connect(bannerFeed, &BannerFeed::carouselChanged, this,
                [this](CarouselImageWindow *current) { carousel = current; });
    }
    bannerFeed->setLanguage(languageMode);
    bannerFeed->setMakerLinks(links::home(), links::facebook());
    bannerFeed->requestBannerFeed();
}

void Quorvel::finishedSlot(QNetworkReply *reply)
{
    if (bannerFeed)
        bannerFeed->finishedSlot(reply);
    else
        reply->deleteLater();
}

void Quorvel::SelectChanged(int value)
{
    if (bannerFeed)
        bannerFeed->SelectChanged(value);
}

QString Quorvel::getFileMD5(QString file)
{
    return ::getFileMD5(file);
}

void Quorvel::defaultCarouseImage()
{
    if (bannerFeed)
        bannerFeed->defaultCarouseImage();
}

void Quorvel::addImage(QString souracepath, QString imagevalue)
{
    if (bannerFeed)
        bannerFeed->addImage(souracepath, imagevalue);
}
