// Checks that translation files hold every text their sources translate, finished: a copy of
// each .ts file is brought up to date with lupdate over the source folders, and any message that
// lupdate had to add (left unfinished) or that was already unfinished or empty is reported.
//
//   translation_check <lupdate> <work folder> <file.ts>... -- <source folder>...
//
// Exit status 0 when every text has its translation, 1 otherwise (each gap on standard error).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QXmlStreamReader>

#include <cstdio>

namespace {

void report(const QString& text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

// The gaps of one .ts file: "context: source" for each message without a finished translation.
// Vanished and obsolete messages are no longer used and do not count.
QStringList gaps(const QString& path, int* messages)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("cannot read ") + path};
    QStringList found;
    QXmlStreamReader xml(&file);
    QString context, source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            const QString type = xml.attributes().value(QLatin1String("type")).toString();
            const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            if (type == QLatin1String("vanished") || type == QLatin1String("obsolete"))
                continue;
            ++*messages;
            if (type == QLatin1String("unfinished") || text.trimmed().isEmpty())
                found << context + ": \"" + source + "\"";
        }
    }
    if (xml.hasError())
        found << QStringLiteral("(unreadable: %1)").arg(xml.errorString());
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const int split = args.indexOf(QStringLiteral("--"));
    if (args.size() < 3 || split < 3 || split == args.size() - 1) {
        report(QStringLiteral("usage: translation_check <lupdate> <work folder> <file.ts>... -- <source folder>..."));
        return 2;
    }
    const QString lupdate = args[0];
    const QDir work(args[1]);
    const QStringList tsFiles = args.mid(2, split - 2);
    const QStringList sources = args.mid(split + 1);
    if (!work.mkpath(QStringLiteral(".")))
        return 2;

    int failures = 0;
    for (const QString& ts : tsFiles) {
        const QString copy = work.filePath(QFileInfo(ts).fileName());
        QFile::remove(copy);
        if (!QFile::copy(ts, copy)) {
            report(QStringLiteral("cannot copy ") + ts);
            return 2;
        }
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start(lupdate, QStringList{QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"),
                                       QStringLiteral("-extensions"), QStringLiteral("cpp,h,ui")} +
                               sources + QStringList{QStringLiteral("-ts"), copy});
        if (!run.waitForFinished(120000) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
            report(QStringLiteral("lupdate failed on ") + ts);
            return 2;
        }
        int messages = 0;
        const QStringList missing = gaps(copy, &messages);
        if (messages == 0) {
            report(ts + QStringLiteral(": lupdate found no texts in ") + sources.join(QLatin1Char(' ')));
            ++failures;
        }
        for (const QString& gap : missing) {
            report(QFileInfo(ts).fileName() + QStringLiteral(": no finished translation for ") + gap);
            ++failures;
        }
    }
    if (failures == 0)
        std::printf("every translated text is in %s\n", qPrintable(tsFiles.join(QLatin1Char(' '))));
    return failures == 0 ? 0 : 1;
}
