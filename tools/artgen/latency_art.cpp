// The latency viewer: a blue panel with a light top strip, its grip and icons, and the two lights.
#include <cmath>

#include "art.h"
#include "ornaments.h"
#include "paint.h"
#include "writers.h"

namespace art {
namespace {

constexpr int kW = 200;
constexpr int kH = 192;
constexpr int kStrip = 25;
constexpr int kQuality = 95;

// Layers go back to front: soft shadow, body, shine. The body's gradient is centred 0.35 r below c
// and ends at 1.3 r, so the top rim, 1.35 r away, gets the darkest colour and the lower part
// glows. It returns with no pen and no brush set, so a caller that outlines something next must
// set its pen again.
void glossyDisc(QPainter& p, QPointF c, double r, QColor colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 70));
  p.drawEllipse(c + QPointF(0.4, 0.8), r + 0.6, r + 0.6);
  QRadialGradient g(c + QPointF(0, r * 0.35), r * 1.3);
  g.setColorAt(0.0, colour.lighter(135));
  g.setColorAt(0.6, colour);
  g.setColorAt(1.0, colour.darker(190));
  p.setPen(QPen(colour.darker(260), 0.9));
  p.setBrush(g);
  p.drawEllipse(c, r, r);
  QLinearGradient shine(c.x(), c.y() - r, c.x(), c.y());
  shine.setColorAt(0, QColor(255, 255, 255, 190));
  shine.setColorAt(1, QColor(255, 255, 255, 20));
  p.setPen(Qt::NoPen);
  p.setBrush(shine);
  p.drawEllipse(QRectF(c.x() - r * 0.7, c.y() - r * 0.92, r * 1.4, r * 0.95));
  p.setBrush(Qt::NoBrush);
}

void pauseIcon(QPainter& p, QPointF c) {
  glossyDisc(p, c, 9, QColor(0xf0, 0x8a, 0x10));
  // Each bar is 2.6 wide and dx is its centre, so the bars cover -3.9 to -1.3 and 1.3 to 3.9
  // around c, with a gap as wide as a bar.
  for (double dx : {-2.6, 2.6}) {
    p.fillRect(QRectF(c.x() + dx - 1.3 + 0.5, c.y() - 4 + 0.6, 2.6, 8), QColor(0x70, 0x30, 0x00, 150));
    p.fillRect(QRectF(c.x() + dx - 1.3, c.y() - 4, 2.6, 8), Qt::white);
  }
}

void settingsIcon(QPainter& p, QPointF c) {
  glossyDisc(p, c, 9, QColor(0x22, 0x72, 0xd8));
  QPainterPath gear = star(c, 5.6, 4.0, 8, 0).simplified();
  QPainterPath hole;
  hole.addEllipse(c, 1.8, 1.8);
  // Cutting the hole out of the path, instead of painting over it, lets the disc show through the
  // gear.
  gear = gear.subtracted(hole);
  p.fillPath(gear.translated(0.5, 0.6), QColor(0x00, 0x20, 0x60, 150));
  p.fillPath(gear, Qt::white);
}

void closeIcon(QPainter& p, QPointF c) {
  glossyDisc(p, c, 9, QColor(0xe0, 0x2a, 0x22));
  QPainterPath x;
  x.moveTo(c + QPointF(-3.5, -3.5));
  x.lineTo(c + QPointF(3.5, 3.5));
  x.moveTo(c + QPointF(3.5, -3.5));
  x.lineTo(c + QPointF(-3.5, 3.5));
  p.strokePath(x.translated(0.5, 0.6), QPen(QColor(0x60, 0x00, 0x00, 150), 2.2, Qt::SolidLine, Qt::RoundCap));
  p.strokePath(x, QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap));
}

QImage window() {
  QImage img = canvas(kW, kH, QColor(0x0c, 0x22, 0x46));
  QPainter p(&img);
  antialias(p);
  QLinearGradient panel(0, kStrip, 0, kH);
  panel.setColorAt(0.0, QColor(0x16, 0x3c, 0x74));
  panel.setColorAt(0.5, QColor(0x0e, 0x2a, 0x56));
  panel.setColorAt(1.0, QColor(0x08, 0x1a, 0x38));
  p.fillRect(QRectF(0, kStrip, kW, kH - kStrip), panel);
  // The texture spans the whole window, but the opaque strip is painted over it next, so it stays
  // visible only on the panel.
  p.drawImage(0, 0, mottled(kW, kH, QColor(0, 0, 0, 0), QColor(0x40, 0x80, 0xd0, 28), 14, 0.2, 31));
  // The light strip along the top edge.
  QLinearGradient strip(0, 0, 0, kStrip);
  strip.setColorAt(0.0, QColor(0xf4, 0xf8, 0xff));
  strip.setColorAt(0.5, QColor(0xd4, 0xe2, 0xf4));
  strip.setColorAt(1.0, QColor(0xa8, 0xc0, 0xe0));
  p.fillRect(QRectF(0, 0, kW, kStrip), strip);
  p.fillRect(QRectF(0, kStrip - 1, kW, 1), QColor(0x4a, 0x6c, 0xa0));
  p.fillRect(QRectF(0, kStrip, kW, 1), QColor(0x04, 0x10, 0x26));
  // The grip: two columns of raised dots.
  for (int y = 4; y <= 20; y += 4)
    for (int x : {2, 5}) {
      p.fillRect(QRectF(x + 1, y + 1, 1.5, 1.5), QColor(255, 255, 255, 230));
      p.fillRect(QRectF(x, y, 1.5, 1.5), QColor(0x2a, 0x40, 0x64));
    }
  // Sockets under the light, the two text boxes and the blue icon.
  for (const QRectF& box : {QRectF(31.5, 4.5, 31, 19), QRectF(89.5, 4.5, 31, 19)}) {
    // Half-pixel origins put the one-pixel outline exactly on pixel rows and columns: an edge at
    // 31.5 covers 31 to 32.
    p.fillRect(box, Qt::black);
    p.setPen(QPen(QColor(0x6a, 0x88, 0xb0), 1.0));
    p.drawRect(box);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x5a, 0x78, 0xa0, 120));
  // These sockets must stay centred under the pictures cut out by light() and globeIcon(): the
  // crop at (8, 4) with centre (10.5, 10) gives (18.5, 14), and the one at (66, 3) with centre
  // (10.5, 10.5) gives (76.5, 13.5).
  p.drawEllipse(QPointF(18.5, 14), 10, 10);
  p.drawEllipse(QPointF(76.5, 13.5), 10.5, 10.5);
  p.setBrush(Qt::NoBrush);
  pauseIcon(p, QPointF(140.5, 14));
  settingsIcon(p, QPointF(162.5, 14));
  closeIcon(p, QPointF(184.5, 14));
  // A lighter field behind the address group and the button.
  const QPainterPath field = roundedRect(QRectF(4, 29, 192, 88), 4);
  p.fillPath(field, QColor(0x04, 0x12, 0x2c, 90));
  p.strokePath(field.translated(0.5, 0.5), QPen(QColor(0x60, 0x90, 0xd0, 60), 1));
  p.strokePath(field, QPen(QColor(0x02, 0x0a, 0x1a, 140), 1));
  p.end();
  return img;
}

QImage light(const QImage& win, QPoint at, QSize size, QColor colour) {
  // JPEG has no transparency, so the picture starts as a copy of the window piece it will cover,
  // socket included, and its corners match when it is laid at the same point.
  QImage img = win.copy(QRect(at, size));
  QPainter p(&img);
  antialias(p);
  const QPointF c(size.width() / 2.0, size.height() / 2.0);
  // The halo holds its strength to radius 5 and fades to nothing at 10; the disc of 7.5 hides the
  // middle, leaving a faint ring.
  QRadialGradient halo(c, 10);
  halo.setColorAt(0.5, alpha(colour, 120));
  halo.setColorAt(1.0, alpha(colour, 0));
  p.fillRect(QRectF(0, 0, size.width(), size.height()), halo);
  glossyDisc(p, c, 7.5, colour);
  p.end();
  return img;
}

QImage globeIcon(const QImage& win) {
  QImage img = win.copy(QRect(66, 3, 21, 21));
  QPainter p(&img);
  antialias(p);
  const QPointF c(10.5, 10.5);
  glossyDisc(p, c, 9, QColor(0x20, 0x6c, 0xd8));
  // glossyDisc left no pen, so this one must be set after it; the brush is still empty, so the
  // ellipses stay outlines.
  p.setPen(QPen(QColor(255, 255, 255, 220), 0.9));
  p.drawEllipse(c, 5.5, 5.5);
  p.drawEllipse(c, 2.4, 5.5);
  p.drawLine(QPointF(c.x() - 5.5, c.y()), QPointF(c.x() + 5.5, c.y()));
  p.drawLine(QPointF(c.x(), c.y() - 5.5), QPointF(c.x(), c.y() + 5.5));
  p.end();
  return img;
}

}  // namespace

void drawLatencyWindow(const QString& dir) {
  const QImage win = window();
  writeJpeg(win, dir + "/latency_window.jpg", kQuality);
  // Both lights are cut from the same rectangle, so one can replace the other in place and just
  // the lamp changes.
  writeJpeg(light(win, QPoint(8, 4), QSize(21, 20), QColor(0x2c, 0xd0, 0x3c)), dir + "/latency_green.jpg", kQuality);
  writeJpeg(light(win, QPoint(8, 4), QSize(21, 20), QColor(0xe8, 0x26, 0x1e)), dir + "/latency_red.jpg", kQuality);
  writeJpeg(globeIcon(win), dir + "/latency_icon.jpg", kQuality);
}

}  // namespace art
