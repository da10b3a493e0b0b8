/*
 * Paints the small 18 by 19 window button, a bar or a cross on a red plate, and returns it as an
 * image. The state picks the colours, and pressing also reverses the light on plate and rim and
 * moves the mark by 0.6 so the button looks sunk.
 */
#include "art.h"
#include "paint.h"

namespace art {

QImage signPicture(bool minimise, ButtonState state) {
  QImage img = canvas(18, 19, QColor(0x24, 0x04, 0x02));
  QPainter p(&img);
  antialias(p);
  QColor top(0xe0, 0x49, 0x2e), bottom(0x8c, 0x1a, 0x0e), sign(0xff, 0xd8, 0x3a);
  double shift = 0;
  if (state == ButtonState::Hover) {
    top = QColor(0xff, 0x74, 0x4c);
    bottom = QColor(0xbe, 0x2a, 0x14);
    sign = QColor(0xff, 0xf4, 0x8a);
  } else if (state == ButtonState::Pressed) {
    top = QColor(0x8a, 0x1c, 0x0c);
    bottom = QColor(0x5a, 0x0c, 0x05);
    sign = QColor(0xd8, 0xa4, 0x1c);
    shift = 0.6;
  }
  QLinearGradient g(0, 1, 0, 18);
  g.setColorAt(0, state == ButtonState::Pressed ? bottom : top);
  g.setColorAt(1, state == ButtonState::Pressed ? top : bottom);
  p.fillRect(QRectF(1, 1, 16, 17), g);
  const QColor rimLight = state == ButtonState::Pressed ? QColor(0, 0, 0, 110) : QColor(255, 220, 190, 120);
  const QColor rimDark = state == ButtonState::Pressed ? QColor(255, 200, 170, 50) : QColor(0, 0, 0, 120);
  p.fillRect(QRectF(1, 1, 16, 1), rimLight);
  p.fillRect(QRectF(1, 2, 1, 16), rimLight);
  p.fillRect(QRectF(1, 17, 16, 1), rimDark);
  // Height 15 ends at row 16: the translucent bottom rim already covers the corner at row 17, and
  // a second coat there would show.
  p.fillRect(QRectF(16, 2, 1, 15), rimDark);
  QPainterPath mark;
  if (minimise) {
    mark.moveTo(5 + shift, 12.5 + shift);
    mark.lineTo(13 + shift, 12.5 + shift);
  } else {
    mark.moveTo(5.5 + shift, 5.5 + shift);
    mark.lineTo(12.5 + shift, 12.5 + shift);
    mark.moveTo(12.5 + shift, 5.5 + shift);
    mark.lineTo(5.5 + shift, 12.5 + shift);
  }
  // The wider dark stroke goes first, so the mark covers it and leaves a shadow at the lower
  // right.
  p.strokePath(mark.translated(0.7, 0.9), QPen(QColor(0x30, 0x02, 0x00, 190), 2.6, Qt::SolidLine, Qt::RoundCap));
  p.strokePath(mark, QPen(sign, 2.3, Qt::SolidLine, Qt::RoundCap));
  p.end();
  return img;
}

}  // namespace art
