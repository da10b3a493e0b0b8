#pragma once
// The pictures, one function per window; each writes its files into `dir`.
#include <QImage>
#include <QString>

namespace art {

enum class ButtonState { Normal, Hover, Pressed };

// The 18 x 19 red square with a yellow sign that every window uses for close and minimise.
QImage signPicture(bool minimise, ButtonState state);

void drawStartWindow(const QString& dir);
void drawLauncherWindow(const QString& dir);
void drawToolsWindow(const QString& dir);
void drawLatencyWindow(const QString& dir);
void drawServerIcon(const QString& dir);

}  // namespace art
