#pragma once
// Shared drawing vocabulary of the artwork: metal, panels, ornaments, text and shaping.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace art {

constexpr QRgb kMagenta = 0xffff00ffu;
extern const char* const kFontFamily;

// Deterministic noise: integer hashing only, no library random engines.
double hashNoise(int x, int y, std::uint32_t seed);  // [0, 1)
double valueNoise(double x, double y, std::uint32_t seed);
double fbm(double x, double y, std::uint32_t seed, int octaves);

QImage canvas(int w, int h, QColor fill);
void antialias(QPainter& p);
QColor mix(QColor a, QColor b, double t);
QColor alpha(QColor c, int a);

// A mottled surface between two colours, with a fine grain.
QImage mottled(int w, int h, QColor dark, QColor light, double scale, double grain, std::uint32_t seed);

// Polished gold, from dark at `from` through a bright band to dark at `to`.
QLinearGradient goldGradient(QPointF from, QPointF to);

// Runs `draw` on a layer and keeps only what falls inside `shape`, with antialiased edges.
void paintInside(QPainter& p, const QPainterPath& shape, const std::function<void(QPainter&)>& draw);

// Fills a shape and gives it a raised rim: light at the top left, dark at the bottom right.
void emboss(QPainter& p, const QPainterPath& shape, const QBrush& fill, double depth, QColor light, QColor dark);
// A raised gold piece with a dark outline and a drop shadow.
void metalPiece(QPainter& p, const QPainterPath& shape, double depth = 1.0, bool shadow = true);

// A moulding: the centre line stroked from the widest ring to the narrowest.
struct Ring {
  double width;
  QColor colour;
};
void moulding(QPainter& p, const QPainterPath& centre, std::initializer_list<Ring> rings, double lightAngleShade = 0.35);
// The standard gold frame moulding of the given total width.
void goldFrame(QPainter& p, const QPainterPath& centre, double width);

// A recessed panel: fill, inner shadow along the top and left, light line along the bottom and right.
void recess(QPainter& p, const QPainterPath& shape, const QBrush& fill, double depth = 3.0);

void gem(QPainter& p, QPointF c, double r, QColor colour);
void rivet(QPainter& p, QPointF c, double r);
void vignette(QPainter& p, const QPainterPath& area, QRectF r, double strength);

// Scroll work: a curl of `turns` turns around c, from radius r0 in to r1.
QPainterPath spiralLine(QPointF c, double r0, double r1, double startAngle, double turns, int steps = 64);
void goldLine(QPainter& p, const QPainterPath& line, double width);

QPainterPath roundedRect(QRectF r, double radius);
QPainterPath notchedRect(QRectF r, double notch);  // corners cut at 45 degrees
QPainterPath mirrorX(const QPainterPath& path, double axis);
QPainterPath polygon(std::initializer_list<QPointF> pts);

// Text as outlines of the fixed font, so its pixels do not depend on hinting settings.
QPainterPath textPath(const QString& text, int pixelSize, bool bold);
// Like textPath, with `spacing` extra pixels between characters.
QPainterPath spacedText(const QString& text, int pixelSize, bool bold, double spacing);
QPainterPath centredPath(const QPainterPath& path, QRectF box);
// Light words with a soft dark shadow, as on the buttons.
void shadowedText(QPainter& p, const QPainterPath& glyphs, QColor top, QColor bottom, double boldness = 0.45);
// Raised gold letters with a dark outline.
void goldLettering(QPainter& p, const QPainterPath& glyphs, double outline);

// The outline of a window as the union of parts, each filled by the centre-of-pixel rule
// (no boolean path operations, so counting and painting agree to the pixel).
using Silhouette = std::vector<QPainterPath>;
// Paints everything outside the silhouette magenta and keeps magenta out of the inside.
// Returns the number of magenta pixels.
int applyShape(QImage& image, const Silhouette& shape);
int countOutside(QSize size, const Silhouette& shape);

}  // namespace art
