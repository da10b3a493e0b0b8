// The tools window: a framed dark panel with carved corner bosses, a title plate and its close sign.
#include <QTransform>

#include "art.h"
#include "lettering.h"
#include "ornaments.h"
#include "paint.h"
#include "writers.h"

namespace art {
namespace {

constexpr int kW = 374;
constexpr int kH = 292;
// Leaves 6 pixels free at the left, right and bottom and 8 at the top, where the title plate
// stands out above the body.
const QRectF kBody(6, 8, 362, 278);
constexpr double kBand = 10;
const QRectF kTitlePlate(127, 0, 120, 27);

// A carved boss over a corner; (sx, sy) point into the window.
QPainterPath cornerBoss(QPointF corner, int sx, int sy) {
  // Qt applies the scale before the translation, so a sign of -1 mirrors the discs about the
  // corner itself. At the top right corner (368, 8) with sx -1, the disc centre (6, 6) lands on
  // (362, 14).
  QTransform t;
  t.translate(corner.x(), corner.y());
  t.scale(sx, sy);
  QPainterPath b;
  b.addEllipse(QPointF(6, 6), 12, 12);
  b.addEllipse(QPointF(24, -1), 5, 5);
  b.addEllipse(QPointF(-1, 24), 5, 5);
  return t.map(b.simplified());
}

// The centre is that of the large disc, where the gem is set.
struct Boss {
  QPainterPath path;
  QPointF centre;
};
// The offsets repeat the disc centre (6, 6) of cornerBoss with the same signs, so a change there
// must be made here too.
std::vector<Boss> bosses() {
  return {{cornerBoss(kBody.topLeft(), 1, 1), kBody.topLeft() + QPointF(6, 6)},
          {cornerBoss(kBody.topRight(), -1, 1), kBody.topRight() + QPointF(-6, 6)},
          {cornerBoss(kBody.bottomLeft(), 1, -1), kBody.bottomLeft() + QPointF(6, -6)},
          {cornerBoss(kBody.bottomRight(), -1, -1), kBody.bottomRight() + QPointF(-6, -6)}};
}

QPainterPath titlePlate() { return notchedRect(kTitlePlate, 8); }

// Must list each part that reaches past the body, built from the same paths that are painted:
// applyShape turns whatever lies outside these parts magenta.
Silhouette silhouette() {
  Silhouette s{QPainterPath(), titlePlate()};
  s[0].addRect(kBody);
  for (const Boss& b : bosses()) s.push_back(b.path);
  return s;
}

}  // namespace

// Paints from back to front: the frame covers the panel's edge, and the plate and bosses then
// cover the frame.
void drawToolsWindow(const QString& dir) {
  QImage img = canvas(kW, kH, QColor(0x10, 0x0a, 0x06));
  QPainter p(&img);
  antialias(p);
  QPainterPath area;
  area.addRect(kBody);
  p.fillPath(area, QBrush(mottled(kW, kH, QColor(0x0b, 0x08, 0x07), QColor(0x2c, 0x1e, 0x14), 16, 0.10, 23)));
  vignette(p, area, kBody, 0.7);

  // The standard buttons stand in this recess; the right side carries the emblem.
  recess(p, roundedRect(QRectF(22, 38, 246, 164), 4), QColor(0x08, 0x06, 0x05, 225), 3);
  // Spans x 276 to 348, so its middle is 312, the axis shared by the emblem, name and rivets
  // below.
  recess(p, roundedRect(QRectF(276, 54, 72, 148), 4), QColor(0x08, 0x06, 0x05, 200), 3);
  watermark(p, QPointF(312, 112), 30);
  medallion(p, QPointF(312, 104), 20);
  QPainterPath name = inventedWord(QStringLiteral("ORVESSA"), 9);
  name.translate(312 - name.boundingRect().center().x(), 136);
  goldLettering(p, name, 0.5);
  for (double y : {162.0, 176.0, 190.0}) {
    QPainterPath rule;
    rule.moveTo(290, y);
    rule.lineTo(334, y);
    goldLine(p, rule, 0.6);
    rivet(p, QPointF(312, y), 1.8);
  }
  divider(p, QPointF(28, 224), QPointF(346, 224));
  footStrip(p, QRectF(20, 242, 334, 22));

  innerFrame(p, area, kBand);
  metalPiece(p, titlePlate(), 1.0);
  p.fillPath(notchedRect(kTitlePlate.adjusted(5, 4, -5, -4), 5), QColor(0x14, 0x0b, 0x06));
  const QPainterPath title = centredPath(spacedText(QStringLiteral("系统设置"), 13, true, 4), kTitlePlate.adjusted(5, 4, -5, -4));
  shadowedText(p, title, QColor(0xff, 0xf0, 0xc0), QColor(0xd8, 0xa0, 0x48), 0.35);
  for (const Boss& b : bosses()) {
    metalPiece(p, b.path, 1.0);
    gem(p, b.centre, 4.5, QColor(0xc8, 0x1c, 0x18));
  }
  metalPiece(p, roundedRect(QRectF(332, 24, 24, 25), 3), 0.8);
  // The 18 by 19 sign sits in the 24 by 25 plate with a 3 pixel border on each side.
  p.drawImage(QPoint(335, 27), signPicture(false, ButtonState::Normal));
  p.end();
  // Comes after all painting, since later antialiased strokes could blend into the exact magenta.
  applyShape(img, silhouette());
  writeBmp24(img, dir + "/tools_window.bmp");

  writeBmp24(signPicture(false, ButtonState::Normal), dir + "/tools_close_normal.bmp");
  writeBmp24(signPicture(false, ButtonState::Hover), dir + "/tools_close_hover.bmp");
  writeBmp24(signPicture(false, ButtonState::Pressed), dir + "/tools_close_pressed.bmp");
}

}  // namespace art
