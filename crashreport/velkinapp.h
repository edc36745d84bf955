#pragma once

#include "dumpsender.h"
#include "mainwidget.h"

#include <QString>
#include <QTranslator>

// Writes the command line to the debug output and warns about a missing dump path. Needs the
// application object.
void logStartup();

// Velkin as main() runs it: the upload, the window, their connections and the translation
// chosen by Quorvel's "Language" setting. Exit status: 0 when the report was sent or the user
// chose not to send it, 1 when sending failed.
class VelkinApp
{
public:
    // `translationFolder` holds velkin_zh.qm and velkin_en.qm (the program's folder).
    explicit VelkinApp(const QString& translationFolder);

    // Shows the window, then installs the translator, whose language change translates it.
    void show();

    MainWidget& window() { return m_window; }
    DumpSender& sender() { return m_sender; }

private:
    DumpSender m_sender;
    MainWidget m_window;
    QString m_language;
    QTranslator m_chinese;
    QTranslator m_english;
    QTranslator m_qtChinese; // Qt's own texts (standard buttons); English needs none
};
