/*
 * Logs the startup command line and wires the window to the uploader. The window's send request,
 * comment and e-mail go to the sender, and the sender's end signal shows the notice and then sets
 * the exit status. Translators are loaded in the constructor but installed only in show, once the
 * window exists, so the language change from the install reaches it.
 */
#include "velkinapp.h"

#include "argument.h"
#include "velkinsettings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QLibraryInfo>

void logStartup()
{
    const QStringList args = QCoreApplication::arguments();
    for (const QString& arg : args)
        qDebug() << arg;
    // Fewer than two entries means nothing follows the program path, so there is no dump path.
    if (args.size() < 2)
        qWarning("no dumpPath specified");
    else if (!QFileInfo::exists(args.at(CrashReportArguments::DumpPath)))
        qWarning("dumpPath not exist");
}

VelkinApp::VelkinApp(const QString& translationFolder)
{
    QObject::connect(&m_window, &MainWidget::sendDump, &m_sender, &DumpSender::sendReport);
    QObject::connect(&m_window, &MainWidget::commentChanged, &m_sender, &DumpSender::setComment);
    QObject::connect(&m_window, &MainWidget::emailAdressChanged, &m_sender, &DumpSender::setEmail);
    // The user learns how the upload ended, and the exit status tells it to the caller.
    QObject::connect(&m_sender, &DumpSender::reportEnded, &m_window,
                     [this](DumpSender::Outcome outcome, const QString& detail) {
                         m_window.showOutcome(outcome, detail);
                         // exit is requested only after showOutcome returns, so the notice is read
                         // before the event loop stops.
                         QCoreApplication::exit(outcome == DumpSender::Sent ? 0 : 1);
                     });

    m_language = VelkinSettings::language();
    // A missing file leaves its translator empty and the window in its English source texts.
    (void)m_chinese.load(translationFolder + QStringLiteral("/velkin_zh.qm"));
    (void)m_english.load(translationFolder + QStringLiteral("/velkin_en.qm"));
    (void)m_qtChinese.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::location(QLibraryInfo::TranslationsPath));
}

void VelkinApp::show()
{
    m_window.show();
    const bool chinese = VelkinSettings::isChinese(m_language);
    if (chinese)
        QCoreApplication::installTranslator(&m_qtChinese);
    QCoreApplication::installTranslator(chinese ? &m_chinese : &m_english);
}
