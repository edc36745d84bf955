#include "velkinapp.h"

#include <QApplication>
#include <QNetworkProxyFactory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    logStartup();
    // Before any request exists, so that every request of the run uses it.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    VelkinApp velkin(QCoreApplication::applicationDirPath());
    velkin.show();
    return app.exec();
}
