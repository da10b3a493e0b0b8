#pragma once
// The game's own lettering: hand-made blade-serif capitals, so no typeface or trademark is copied.
#include <QPainterPath>
#include <QString>

namespace art {

// Supported capitals: A E O R S V (enough for the game's name). Top of the letters at y = 0.
QPainterPath inventedWord(const QString& word, double capHeight, double tracking = 0.06);
// Bends a path so that its ends drop by `drop` against its middle.
QPainterPath arched(const QPainterPath& path, double drop);

}  // namespace art
