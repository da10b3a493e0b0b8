#pragma once
// Ornaments shared by the windows: frames, corner pieces, dividers, strips.
#include <QPainter>
#include <QPainterPath>

namespace art {

QPainterPath star(QPointF c, double outer, double inner, int points, double rotation = -M_PI / 2);

// A gold moulding running just inside the outline of `area`, with a shadow cast onto the panel.
void innerFrame(QPainter& p, const QPainterPath& area, double width);
// A horizontal gold rule with a diamond in its middle.
void divider(QPainter& p, QPointF from, QPointF to);
// The trough and end caps around a bar picture placed at r.
void barHolder(QPainter& p, QRectF r);
// A dark strip between two gold hairlines, for a line of small text.
void footStrip(QPainter& p, QRectF r);
// A faint compass star behind text, dim enough to keep the text readable.
void watermark(QPainter& p, QPointF c, double r);
// A curved feather blade from root to tip, and its painting in gold.
QPainterPath feather(QPointF root, QPointF tip, double width);
void drawFeather(QPainter& p, const QPainterPath& f, QPointF root);
// The game's emblem: an eight-pointed gold star on blue enamel in a gold ring.
void medallion(QPainter& p, QPointF c, double r);
// Symmetric scroll work around a gem.
void bottomFlourish(QPainter& p, QPointF c, double halfWidth);

}  // namespace art
