// The server's icon: a gold-rimmed blue shield carrying a rack of servers, at three sizes and two depths.
#include <QTransform>

#include "art.h"
#include "paint.h"
#include "writers.h"

namespace art {
namespace {

// Coordinates are on a 48-unit grid and s scales them to pixels. The outline mirrors about x = 24,
// so a point moved on one side needs its partner moved to 48 - x. At 16 pixels s is 1/3 and the
// bottom tip lands at y = 45.5 / 3, about 15.2.
QPainterPath shield(double s) {
  QPainterPath p;
  p.moveTo(24 * s, 2.5 * s);
  p.quadTo(33 * s, 6.5 * s, 43 * s, 6.5 * s);
  p.lineTo(43 * s, 24 * s);
  p.cubicTo(43 * s, 35 * s, 34 * s, 41 * s, 24 * s, 45.5 * s);
  p.cubicTo(14 * s, 41 * s, 5 * s, 35 * s, 5 * s, 24 * s);
  p.lineTo(5 * s, 6.5 * s);
  p.quadTo(15 * s, 6.5 * s, 24 * s, 2.5 * s);
  p.closeSubpath();
  return p;
}

QImage drawIcon(int n) {
  QImage img(n, n, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  antialias(p);
  const double s = n / 48.0;
  const QPainterPath outer = shield(s);
  p.fillPath(outer, goldGradient(QPointF(0, 0), QPointF(n, n)));
  p.strokePath(outer, QPen(QColor(0x2a, 0x16, 0x04), n >= 32 ? 1.2 : 0.9));
  QTransform inset;
  // The last call acts on a point first: move the centre to the origin, shrink, move back. The
  // offsets differ by half a unit, which lifts the field slightly: the tip at 45.5 goes to (45.5 -
  // 24.5) * 0.8 + 24 = 40.8 units.
  inset.translate(24 * s, 24 * s);
  inset.scale(0.8, 0.8);
  inset.translate(-24 * s, -24.5 * s);
  const QPainterPath field = inset.map(outer);
  QLinearGradient blue(0, 4 * s, 0, 44 * s);
  blue.setColorAt(0, QColor(0x3a, 0x7c, 0xdc));
  blue.setColorAt(1, QColor(0x0c, 0x24, 0x60));
  p.fillPath(field, blue);
  p.strokePath(field, QPen(QColor(0x10, 0x18, 0x30, 200), n >= 32 ? 1.0 : 0.7));
  // The rack: three units at the larger sizes, two at 16 pixels.
  const int units = n >= 32 ? 3 : 2;
  // From 32 pixels up the rack is 3 * 7 + 2 * 1.5 = 24 units high, from 12 to 36. At 16 pixels
  // scaling would give fractions such as 14 / 3, so fixed whole numbers keep the fills on pixel
  // boundaries.
  const double unitH = n >= 32 ? 7 * s : 4;
  const double gap = n >= 32 ? 1.5 * s : 1;
  const double x0 = n >= 32 ? 14 * s : 4, x1 = n >= 32 ? 34 * s : 12;
  double y = n >= 32 ? 12 * s : 4;
  for (int i = 0; i < units; ++i) {
    const QRectF r(x0, y, x1 - x0, unitH);
    QLinearGradient metal(0, r.top(), 0, r.bottom());
    metal.setColorAt(0, QColor(0xf4, 0xf6, 0xf8));
    metal.setColorAt(1, QColor(0x90, 0x98, 0xa8));
    p.fillRect(r, metal);
    p.setPen(QPen(QColor(0x18, 0x20, 0x34), n >= 32 ? 0.8 : 0.6));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
    const double ledR = n >= 32 ? 1.4 * s : 0.9;
    p.setPen(Qt::NoPen);
    p.setBrush(i == 0 ? QColor(0x30, 0xf0, 0x50) : QColor(0x30, 0xc0, 0xff));
    p.drawEllipse(QPointF(r.right() - unitH * 0.5, r.center().y()), ledR, ledR);
    if (n >= 32)
      for (int k = 0; k < 2; ++k)
        p.fillRect(QRectF(r.left() + 2.5 * s + k * 4 * s, r.top() + 2 * s, 2.5 * s, unitH - 4 * s), QColor(0x30, 0x38, 0x48));
    y += unitH + gap;
  }
  p.end();
  return img.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

void drawServerIcon(const QString& dir) {
  std::vector<IconImage> images;
  // Depth is the outer loop, so the list runs 48, 32, 16 at 8 bits and then again at 32.
  for (int bits : {8, 32})
    for (int n : {48, 32, 16}) images.push_back({drawIcon(n), bits});
  writeIco(images, dir + "/quelmont.ico");
}

}  // namespace art
