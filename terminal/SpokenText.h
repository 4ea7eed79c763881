#pragma once

#include <QString>
#include <QStringView>

// How a line of the game is said aloud when a player asks for it: as it
// stands, but a line with nothing to say (empty, or blanks only) is "blank",
// so that a screen reader never stays silent on it or falls back to reading
// the line before it.
QString SpokenLine(QStringView line);
