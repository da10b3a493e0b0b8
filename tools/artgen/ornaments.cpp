/*
 * Composes decorations from the primitives of paint.h. The functions stack layers on the caller's
 * painter, so the order of calls inside each one decides what covers what: shadows and dark
 * grounds first, then metal, then rivets or gems. Sizes are mostly fixed offsets in painter units,
 * with y growing downwards. star() and feather() only build outlines; drawFeather() depends on the
 * direction in which feather() runs its path.
 */
#include "ornaments.h"

#include <QPainterPathStroker>
#include <QTransform>
#include <cmath>

#include "paint.h"

namespace art {

QPainterPath star(QPointF c, double outer, double inner, int points, double rotation) {
  QPainterPath s;
  for (int i = 0; i < 2 * points; ++i) {
    // Even steps land on the outer radius and odd ones on the inner. Eight points give 16 corners,
    // 22.5 degrees apart, the first at the rotation angle.
    const double a = rotation + i * M_PI / points;
    const double r = i % 2 ? inner : outer;
    const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
    if (i == 0)
      s.moveTo(pt);
    else
      s.lineTo(pt);
  }
  s.closeSubpath();
  return s;
}

void innerFrame(QPainter& p, const QPainterPath& area, double w) {
  paintInside(p, area, [&](QPainter& q) {
    // Strokes are centred on the outline and paintInside() cuts off the outer half, hence the
    // doubled widths: 2 * w + 10 shows as a shadow reaching 5 past the moulding. w must exceed 7,
    // or the last ring, 2 * w - 14, has no width.
    q.strokePath(area, QPen(QColor(0, 0, 0, 70), 2 * w + 10, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    q.strokePath(area, QPen(QColor(0, 0, 0, 90), 2 * w + 4, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    moulding(q, area,
             {{2 * w, QColor(0x14, 0x0b, 0x03)},
              {2 * w - 2, QColor(0x6a, 0x44, 0x14)},
              {2 * w - 4, QColor(0xb8, 0x84, 0x34)},
              {2 * w - 6, QColor(0xf4, 0xd4, 0x82)},
              {2 * w - 8, QColor(0xc8, 0x92, 0x3c)},
              {2 * w - 11, QColor(0x7a, 0x4c, 0x16)},
              {2 * w - 13, QColor(0x2a, 0x18, 0x04)},
              {2 * w - 14, QColor(0xd8, 0xa8, 0x50)}},
             0.45);
  });
}

void divider(QPainter& p, QPointF a, QPointF b) {
  QPainterPath line;
  line.moveTo(a);
  line.lineTo(b);
  goldLine(p, line, 1.0);
  const QPointF c = (a + b) / 2;
  metalPiece(p, polygon({{c.x() - 7, c.y()}, {c.x(), c.y() - 3.5}, {c.x() + 7, c.y()}, {c.x(), c.y() + 3.5}}), 0.6);
  rivet(p, a, 1.6);
  rivet(p, b, 1.6);
}

void barHolder(QPainter& p, QRectF r) {
  p.fillRect(r.adjusted(-2, -2, 2, 2), QColor(0x05, 0x03, 0x02));
  for (int side = 0; side < 2; ++side) {
    // The caps are 8 wide and stand 1 clear of the bar: for a bar from 20 to 120 they cover 11 to
    // 19 and 121 to 129.
    const double x = side ? r.right() + 1 : r.left() - 9;
    const QPainterPath cap = roundedRect(QRectF(x, r.top() - 3, 8, r.height() + 6), 2.5);
    metalPiece(p, cap, 0.8);
    rivet(p, QPointF(x + 4, r.center().y()), 1.8);
  }
}

void footStrip(QPainter& p, QRectF r) {
  p.fillRect(r, QColor(0x06, 0x04, 0x03, 220));
  for (double y : {r.top(), r.bottom()}) {
    QPainterPath line;
    line.moveTo(r.left() + 4, y);
    line.lineTo(r.right() - 4, y);
    goldLine(p, line, 0.8);
  }
}

void watermark(QPainter& p, QPointF c, double r) {
  const QColor ink(0xd8, 0xa8, 0x58, 22);
  p.fillPath(star(c, r, r * 0.22, 8), ink);
  // Turned by half the 45 degree spacing, so the small points fall between the large ones.
  p.fillPath(star(c, r * 0.62, r * 0.16, 8, -M_PI / 2 + M_PI / 8), ink);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(alpha(ink, 30), 1.2));
  p.drawEllipse(c, r * 0.72, r * 0.72);
  p.drawEllipse(c, r * 0.8, r * 0.8);
  p.setPen(Qt::NoPen);
}

// A curved blade of a feather: the axis bows upwards, the widest point a third of the way out.
QPainterPath feather(QPointF root, QPointF tip, double width) {
  const QPointF d = tip - root;
  const double len = std::hypot(d.x(), d.y());
  // Unit normal of the axis; root and tip must differ, or len is zero.
  QPointF n(-d.y() / len, d.x() / len);
  if (n.y() > 0) n = -n;  // the side that faces up
  const QPointF bow = n * len * 0.08;
  QPainterPath f;
  f.moveTo(root);
  // Upper edge out to the tip, then the lower edge back. Both edges carry the same bow, so the
  // blade curves without getting wider: at length 100 the bow is 8, which lifts the middle by 0.75
  // * 8 = 6.
  f.cubicTo(root + d * 0.25 + n * width * 0.55 + bow, root + d * 0.7 + n * width * 0.45 + bow, tip);
  f.cubicTo(root + d * 0.72 - n * width * 0.2 + bow, root + d * 0.3 - n * width * 0.5 + bow, root);
  f.closeSubpath();
  return f;
}

void drawFeather(QPainter& p, const QPainterPath& f, QPointF root) {
  const QPointF tip = f.pointAtPercent(0.5);
  // A quarter of the way along the outline lies the middle of the upper edge, three quarters the lower.
  const QPointF upper = f.pointAtPercent(0.25), lower = f.pointAtPercent(0.75);
  // Stretching the gradient by 15% at both ends puts the blade's edges near 0.12 and 0.88, away
  // from its darkest stops.
  const QPointF across = (lower - upper) * 0.15;
  p.fillPath(f.translated(1.2, 1.6), QColor(0, 0, 0, 150));
  // Light falls across the blade, so the gradient runs from edge to edge.
  const QLinearGradient g = goldGradient(upper - across, lower + across);
  emboss(p, f, g, 0.8, QColor(255, 246, 210, 150), QColor(40, 20, 4, 170));
  p.strokePath(f, QPen(QColor(0x24, 0x14, 0x04, 230), 0.8));
  QPainterPath quill;
  quill.moveTo(root);
  quill.quadTo((upper + lower) / 2, tip);
  p.strokePath(quill, QPen(QColor(0x5a, 0x34, 0x0a, 200), 0.8));
}

void medallion(QPainter& p, QPointF c, double r) {
  QPainterPath ring;
  ring.addEllipse(c, r, r);
  metalPiece(p, ring, 1.2);
  QPainterPath enamel;
  enamel.addEllipse(c, r - 3.2, r - 3.2);
  QRadialGradient g(c + QPointF(-3, -4), r);
  g.setColorAt(0, QColor(0x3a, 0x6c, 0xc8));
  g.setColorAt(0.6, QColor(0x13, 0x2c, 0x6a));
  g.setColorAt(1, QColor(0x06, 0x0e, 0x26));
  recess(p, enamel, g, 2.0);
  // This slightly larger dark star serves as the shadow, so metalPiece() is told to cast none.
  p.fillPath(star(c, r - 4.5, (r - 4.5) * 0.34, 8), QColor(0, 0, 0, 120));
  metalPiece(p, star(c, r - 5, (r - 5) * 0.34, 8), 0.7, false);
  gem(p, c, 3.2, QColor(0xd8, 0x22, 0x1c));
}

void bottomFlourish(QPainter& p, QPointF c, double hw) {
  for (int side = -1; side <= 1; side += 2) {
    const double s = side * hw / 40.0;
    QPainterPath curve;
    curve.moveTo(c + QPointF(6 * s, 0));
    curve.cubicTo(c + QPointF(14 * s, -9), c + QPointF(26 * s, -9), c + QPointF(31 * s, -2));
    goldLine(p, curve, 1.5);
    const double dir = side > 0 ? 1 : -1;
    // The start angles mirror each other and the turn changes sign with the side. At hw 40 the
    // right spiral starts at about (31, -2), where the upper curve ends.
    goldLine(p, spiralLine(c + QPointF(34 * s, 1), 4.2, 0.6, side > 0 ? -M_PI * 0.75 : -M_PI * 0.25, 0.9 * dir), 1.3);
    QPainterPath low;
    low.moveTo(c + QPointF(5 * s, 2));
    low.cubicTo(c + QPointF(12 * s, 9), c + QPointF(20 * s, 8), c + QPointF(24 * s, 4));
    goldLine(p, low, 1.1);
  }
  gem(p, c, 3.8, QColor(0x2a, 0x70, 0xe0));
}

}  // namespace art
