/*
 * Looks up one command-line argument by position; indexes outside the list give an empty string.
 */
#include "argument.h"

#include <QCoreApplication>
#include <QStringList>

QString argument(int index)
{
    const QStringList args = QCoreApplication::arguments();
    if (index >= 0 && index < args.size())
        return args.at(index);
    return QString();
}
