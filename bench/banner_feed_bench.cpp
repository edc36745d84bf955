// A feed of N entries (2000 unless given) served from 127.0.0.1, each picture 8 KB: prints the
// answer's size, the most threads the process had at once, the time until every download has
// ended, and the pictures that reached the carousel. Needs no display: without QT_QPA_PLATFORM it
// draws off screen.

#include "bannerfeed.h"
#include "banner_testserver.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

int threadsNow()
{
    // Linux only. Returns -1 when the status file or its Threads line is missing.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    // The carousels it builds are never looked at: no screen is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A non-numeric argument makes atoi return 0, which means an empty feed.
    const int entries = argc > 1 ? std::atoi(argv[1]) : 2000;
    QCoreApplication::setOrganizationName(QStringLiteral("BrenikBannerBench"));
    QCoreApplication::setApplicationName(QStringLiteral("QuorvelBannerBench"));
    QTemporaryDir data;
    // Settings go into the temporary folder and start empty, so no stored state carries over
    // between runs.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, data.filePath(QStringLiteral("settings")));
    QSettings().clear();

    BannerTestServer server;
    QSettings().setValue(kBannerFeedUrlKey, server.base());
    QJsonArray list;
    for (int i = 0; i < entries; ++i) {
        const QString path = QStringLiteral("/pics/%1.png").arg(i);
        // 8192/12 gives 682 repeats. 12 is the length of "picture " with a four-digit index, so a
        // body is 8184 bytes there and smaller for shorter indexes. Each index gives different
        // bytes and so a different md5.
        const QByteArray bytes = QByteArray("picture ").append(QByteArray::number(i)).repeated(8192 / 12);
        server.setBody(path, bytes);
        // The md5 is taken over the exact bytes served, so a correct download matches it.
        list.append(QJsonObject{{"index", i},
                                {"md5", QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex())},
                                {"name", "banner"}, {"resource_uri", server.url(path)}, {"redirect_url", ""}});
    }
    const QJsonObject result{{"count", entries}, {"data", list}};
    const QByteArray text = QJsonDocument(QJsonObject{{"code", 0}, {"result", result}}).toJson(QJsonDocument::Compact);
    server.setBody(QStringLiteral("/advertisement/v1/project/1/list/"), text);

    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    BannerFeed feed(&window, layout);
    feed.setDataLocation(data.filePath(QStringLiteral("data")));

    const int before = threadsNow();
    int peak = before;
    bool answered = false;
    // Set at the first reply the feed's manager finishes.
    QObject::connect(feed.feedManager(), &QNetworkAccessManager::finished, [&answered] { answered = true; });
    QElapsedTimer clock;
    clock.start();
    feed.requestBannerFeed();
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        peak = qMax(peak, threadsNow());
        // Stops when the answer has arrived and no downloads remain, or after 300000 ms in any
        // case.
        if ((answered && feed.downloadsInFlight() == 0) || clock.elapsed() > 300000)
            app.quit();
    });
    // A 2 ms sample catches short-lived threads. Peaks between samples can still be missed.
    sampler.start(2);
    app.exec();

    // The elapsed time is read after the loop ends, so it includes up to one sampling interval
    // after the last download.
    std::printf("entries %d, feed answer %d bytes, threads %d before, %d at most, %lld ms, %d pictures shown\n",
                entries, int(text.size()), before, peak, static_cast<long long>(clock.elapsed()),
                int(feed.bannerPicturePaths.size()));
    return 0;
}
