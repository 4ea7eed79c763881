/*
 * Swaps an empty or whitespace-only line for "blank"; others pass unchanged.
 */
#include "terminal/SpokenText.h"

QString SpokenLine(QStringView line)
{
    if (line.trimmed().isEmpty())
        return QStringLiteral("blank");
    return line.toString();
}
