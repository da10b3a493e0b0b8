/*
 * Builds words from hand-drawn capitals instead of a font. The letter functions return outlines on
 * a grid with y growing downwards and a cap height of 100; glyph() pairs each with an advance, and
 * inventedWord() sets them side by side, merges overlaps and only then scales to the wanted
 * height. arched() works on a finished path, so it can bend a whole word as one piece.
 */
#include "lettering.h"

#include <QPainterPathStroker>
#include <QTransform>

#include "paint.h"

namespace art {
namespace {

// A bracketed serif across a stem from x0 to x1; dir +1 for a foot, -1 for a head.
QPainterPath serif(double x0, double x1, double y, double dir) {
  QPainterPath s;
  s.moveTo(x0 - 8, y);
  s.lineTo(x1 + 8, y);
  // The control point sits 2 units off the base line, so the curve hugs the foot before turning up
  // the stem. A foot at y 100 meets the stem at y 85.
  s.quadTo(x1, y - dir * 2, x1, y - dir * 15);
  s.lineTo(x0, y - dir * 15);
  s.quadTo(x0, y - dir * 2, x0 - 8, y);
  s.closeSubpath();
  return s;
}

QPainterPath rect(double x0, double y0, double x1, double y1) { return polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}); }

QPainterPath unite(std::initializer_list<QPainterPath> parts) {
  QPainterPath out;
  // A true union, unlike addPath(), leaves no inner edges for a later stroke to trace.
  for (const auto& p : parts) out = out.united(p);
  return out;
}

QPainterPath letterO() {
  QPainterPath outer;
  outer.moveTo(40, -3);
  // Controls at x 86 pull the side out only to 40 + 0.75 * 46 = 74.5, inside the advance of 80.
  // Top and bottom overshoot the cap height by 3.
  outer.cubicTo(86, 6, 86, 94, 40, 103);
  outer.cubicTo(-6, 94, -6, 6, 40, -3);
  outer.closeSubpath();
  QPainterPath inner;
  inner.moveTo(40, 14);
  inner.cubicTo(60, 22, 60, 78, 40, 86);
  inner.cubicTo(20, 78, 20, 22, 40, 14);
  inner.closeSubpath();
  return outer.subtracted(inner);
}

QPainterPath letterR() {
  QPainterPath bowl;
  bowl.moveTo(26, 0);
  bowl.lineTo(42, 0);
  bowl.cubicTo(72, 0, 72, 54, 42, 54);
  bowl.lineTo(26, 54);
  bowl.closeSubpath();
  QPainterPath hole;
  hole.moveTo(26, 13);
  hole.lineTo(40, 13);
  hole.cubicTo(54, 13, 54, 41, 40, 41);
  hole.lineTo(26, 41);
  hole.closeSubpath();
  return unite({rect(8, 0, 27, 100), serif(8, 27, 0, -1), serif(8, 27, 100, 1), bowl.subtracted(hole),
                polygon({{34, 48}, {51, 48}, {74, 100}, {55, 100}}), polygon({{50, 100}, {80, 100}, {72, 91}, {55, 91}})});
}

QPainterPath letterV() {
  return unite({polygon({{3, 0}, {25, 0}, {44, 92}, {39, 104}}), polygon({{63, 0}, {73, 0}, {42, 103}, {37, 92}}),
                serif(3, 25, 0, -1), serif(63, 73, 0, -1)});
}

QPainterPath letterE() {
  return unite({rect(8, 0, 27, 100), rect(26, 0, 58, 12), rect(26, 44, 50, 55), rect(26, 88, 60, 100),
                polygon({{50, 12}, {59, 0}, {61, 27}}), polygon({{46, 44}, {52, 37}, {52, 62}, {46, 55}}),
                polygon({{52, 88}, {61, 100}, {63, 71}}), polygon({{0, 0}, {8, 0}, {8, 15}}), polygon({{0, 100}, {8, 100}, {8, 85}})});
}

QPainterPath letterS() {
  QPainterPath spine;
  spine.moveTo(55, 16);
  spine.cubicTo(48, 4, 14, 2, 14, 26);
  spine.cubicTo(14, 50, 52, 46, 52, 74);
  spine.cubicTo(52, 100, 16, 100, 7, 84);
  QPainterPathStroker stroker;
  stroker.setWidth(16);
  stroker.setCapStyle(Qt::FlatCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  return unite({stroker.createStroke(spine), polygon({{49, 10}, {61, -1}, {61, 28}}), polygon({{1, 72}, {14, 92}, {1, 102}})});
}

QPainterPath letterA() {
  return unite({polygon({{35, -4}, {44, -4}, {14, 100}, {5, 100}}), polygon({{35, -4}, {45, -8}, {77, 100}, {56, 100}}),
                polygon({{33, 6}, {40, -15}, {47, 6}}), polygon({{20, 62}, {60, 62}, {63, 73}, {17, 73}}),
                serif(5, 14, 100, 1), serif(58, 75, 100, 1)});
}

struct Glyph {
  QPainterPath path;
  double advance;
};

Glyph glyph(QChar c) {
  switch (c.unicode()) {
    case 'O': return {letterO(), 80};
    case 'R': return {letterR(), 78};
    case 'V': return {letterV(), 76};
    case 'E': return {letterE(), 64};
    case 'S': return {letterS(), 62};
    case 'A': return {letterA(), 82};
    // Any other character becomes a gap of 40 units, without an error.
    default: return {QPainterPath(), 40};
  }
}

}  // namespace

QPainterPath inventedWord(const QString& word, double capHeight, double tracking) {
  QPainterPath out;
  double x = 0;
  for (QChar c : word) {
    const Glyph g = glyph(c);
    out.addPath(g.path.translated(x, 0));
    // Tracking is a share of the cap height: at 0.06, an O moves the next letter by 80 + 6 = 86
    // units.
    x += g.advance + tracking * 100;
  }
  out = out.simplified();
  QTransform t;
  t.scale(capHeight / 100.0, capHeight / 100.0);
  return t.map(out);
}

QPainterPath arched(const QPainterPath& path, double drop) {
  const QRectF r = path.boundingRect();
  const double cx = r.center().x();
  const double half = r.width() / 2;
  QPainterPath out = path;
  for (int i = 0; i < out.elementCount(); ++i) {
    const QPainterPath::Element e = out.elementAt(i);
    // u is -1 at the left edge, 0 in the middle and 1 at the right. With a drop of 10, a point
    // halfway to an edge moves by 10 * 0.25 = 2.5. Control points move as well, so curves bend
    // along.
    const double u = (e.x - cx) / half;
    out.setElementPositionAt(i, e.x, e.y + drop * u * u);
  }
  return out;
}

}  // namespace art
