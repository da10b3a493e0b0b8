// The splash window: a winged crest over a framed dark panel, its close sign and its bar.
#include <QTransform>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "art.h"
#include "lettering.h"
#include "ornaments.h"
#include "paint.h"
#include "writers.h"

namespace art {
namespace {

constexpr int kW = 234;
constexpr int kH = 266;
// Pixels outside the frame: the window's holes.
constexpr int kMagentaPixels = 15313;
constexpr double kBodyTop = 66;

QPainterPath body() { return notchedRect(QRectF(8, kBodyTop, 218, 191), 14); }

QPainterPath crest(double top) {
  QPainterPath c;
  c.moveTo(70, kBodyTop + 4);
  c.cubicTo(74, 42, 100, top + 12, 117, top);
  c.cubicTo(134, top + 12, 160, 42, 164, kBodyTop + 4);
  c.closeSubpath();
  return c;
}

struct Feather {
  QPointF tip;
  double width;
};
// Left wing, back to front; the right wing mirrors it.
const Feather kFeathers[] = {{{17, 58}, 12}, {{22, 43}, 13}, {{32, 30}, 14}, {{47, 20}, 14}};
const QPointF kWingRoot(96, 70);

// `reach` lengthens the feathers; the right wing gets its own so the hole count can be met exactly.
QPainterPath wingFeather(int i, double reach, bool right) {
  const QPointF d = kFeathers[i].tip - kWingRoot;
  const double len = std::hypot(d.x(), d.y());
  QPainterPath f = feather(kWingRoot, kFeathers[i].tip + d / len * reach, kFeathers[i].width);
  return right ? mirrorX(f, kW / 2.0) : f;
}

struct Outline {
  double crestTop;
  double rightReach;
};

Silhouette silhouette(const Outline& o) {
  Silhouette s{body(), crest(o.crestTop)};
  for (int i = 0; i < 4; ++i) {
    s.push_back(wingFeather(i, 0, false));
    s.push_back(wingFeather(i, o.rightReach, true));
  }
  return s;
}

// The one outline whose holes number exactly kMagentaPixels; the search is fixed, so is its answer.
Outline findOutline() {
  for (int top = 0; top <= 40; ++top) {
    for (int r = 0; r <= 150; ++r) {
      const Outline o{3.0 + top * 0.1, r * 0.01};
      if (countOutside(QSize(kW, kH), silhouette(o)) == kMagentaPixels) return o;
    }
  }
  // The range helps to retune the design after a change.
  std::fprintf(stderr, "artgen: no start window outline gives %d holes (the search covers %d..%d)\n", kMagentaPixels,
               countOutside(QSize(kW, kH), silhouette({3.0, 0})), countOutside(QSize(kW, kH), silhouette({7.0, 1.5})));
  std::exit(2);
}

void drawWings(QPainter& p, const Outline& o) {
  for (int side = 0; side < 2; ++side)
    for (int i = 0; i < 4; ++i) {
      QPointF root = kWingRoot;
      if (side) root.setX(kW - root.x());
      const QPainterPath f = wingFeather(i, side ? o.rightReach : 0, side == 1);
      drawFeather(p, f, root);
    }
}

QImage barPicture() {
  QImage img = canvas(181, 16, QColor(0x14, 0x0b, 0x03));
  QPainter p(&img);
  antialias(p);
  p.fillRect(QRectF(1, 1, 179, 14), goldGradient(QPointF(0, 1), QPointF(0, 15)));
  p.fillRect(QRectF(3, 3, 175, 10), QColor(0x06, 0x14, 0x06));
  QLinearGradient g(0, 4, 0, 12);
  g.setColorAt(0.0, QColor(0xb8, 0xff, 0x9a));
  g.setColorAt(0.25, QColor(0x3c, 0xd6, 0x4a));
  g.setColorAt(0.6, QColor(0x16, 0x8e, 0x26));
  g.setColorAt(1.0, QColor(0x0a, 0x4a, 0x12));
  p.fillRect(QRectF(4, 4, 173, 8), g);
  for (int x = 12; x < 177; x += 10) p.fillRect(QRectF(x, 4, 1, 8), QColor(0, 40, 0, 90));
  p.fillRect(QRectF(4, 4, 173, 1), QColor(255, 255, 255, 70));
  p.end();
  return img;
}

}  // namespace

void drawStartWindow(const QString& dir) {
  const Outline outline = findOutline();
  const Silhouette shape = silhouette(outline);
  const QPainterPath frameArea = body().united(crest(outline.crestTop));

  QImage img = canvas(kW, kH, QColor(0x10, 0x0a, 0x06));
  QPainter p(&img);
  antialias(p);

  drawWings(p, outline);
  p.fillPath(frameArea, QBrush(mottled(kW, kH, QColor(0x0b, 0x08, 0x07), QColor(0x2c, 0x1e, 0x14), 16, 0.10, 11)));
  vignette(p, frameArea, QRectF(0, 40, kW, kH - 40), 0.8);
  innerFrame(p, frameArea, 8);

  medallion(p, QPointF(117, 38), 17);

  // The game's name under the crest.
  QPainterPath name = arched(inventedWord(QStringLiteral("ORVESSA"), 18), 3);
  name.translate(117 - name.boundingRect().center().x(), 72 - name.boundingRect().top());
  goldLettering(p, name, 1.0);
  divider(p, QPointF(30, 101), QPointF(186, 101));

  // The status lines and the bar sit in one recess.
  recess(p, roundedRect(QRectF(20, 106, 194, 78), 4), QColor(0x08, 0x06, 0x05, 235), 3);
  watermark(p, QPointF(117, 145), 34);
  barHolder(p, QRectF(25, 185, 181, 16));
  divider(p, QPointF(26, 210), QPointF(208, 210));
  footStrip(p, QRectF(16, 214, 203, 18));
  bottomFlourish(p, QPointF(117, 244), 44);
  for (double x : {25.0, 209.0}) {
    QPainterPath stud;
    stud.addEllipse(QPointF(x, 244), 7, 7);
    metalPiece(p, stud, 0.8);
    gem(p, QPointF(x, 244), 3.6, QColor(0xc8, 0x1c, 0x18));
  }

  // The close sign on a plate at the right; a gem on a matching plate at the left.
  metalPiece(p, roundedRect(QRectF(192, 77, 24, 25), 3), 0.8);
  p.drawImage(QPoint(195, 80), signPicture(false, ButtonState::Normal));
  metalPiece(p, roundedRect(QRectF(18, 77, 24, 25), 3), 0.8);
  gem(p, QPointF(30, 89.5), 6, QColor(0xc8, 0x1c, 0x18));
  p.end();

  const int holes = applyShape(img, shape);
  if (holes != kMagentaPixels) {
    std::fprintf(stderr, "artgen: start window has %d holes\n", holes);
    std::exit(2);
  }
  writeBmp24(img, dir + "/start_window.bmp");
  writeBmp24(signPicture(false, ButtonState::Normal), dir + "/start_close_normal.bmp");
  writeBmp24(signPicture(false, ButtonState::Hover), dir + "/start_close_hover.bmp");
  writeBmp24(signPicture(false, ButtonState::Pressed), dir + "/start_close_pressed.bmp");
  writeBmp24(barPicture(), dir + "/start_bar.bmp");
}

}  // namespace art
