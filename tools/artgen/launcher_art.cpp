// The main window: a banner over three framed areas, its ten large buttons and its two signs.
#include <QTransform>
#include <cmath>
#include <vector>

#include "art.h"
#include "lettering.h"
#include "ornaments.h"
#include "paint.h"
#include "writers.h"

namespace art {
namespace {

constexpr int kW = 725;
constexpr int kH = 604;
// The body leaves 8 pixels at each side, with room above for the crest and wings and below for the
// pendant. kBanner is the body inset by kBand at the left, top and right: 8 + 12 = 20, 46 + 12 =
// 58, 717 - 12 = 705.
const QRectF kBody(8, 46, 709, 540);
constexpr double kBand = 12;
const QRectF kBanner(20, 58, 685, 180);
constexpr double kAxis = kW / 2.0;

// The right half mirrors the left by using kW - x. The base at y = 52 lies 6 pixels below the
// body's top edge at 46, so the two overlap and unite into one outline.
QPainterPath crest() {
  QPainterPath c;
  c.moveTo(254, 52);
  c.cubicTo(262, 28, 326, 10, kAxis, 2);
  c.cubicTo(kW - 326, 10, kW - 262, 28, kW - 254, 52);
  c.closeSubpath();
  return c;
}

struct Feather {
  QPointF tip;
  double width;
};
const QPointF kWingRoot(300, 52);
// Tips for the left wing, lowest first; the right wing is mirrored from them. Feathers are painted
// in this order, so a later one overlaps an earlier one. The loops that use the table count to 4
// by hand and must follow its length.
const Feather kFeathers[] = {{{150, 46}, 18}, {{164, 27}, 20}, {{190, 12}, 22}, {{226, 4}, 21}};

QPainterPath wingFeather(int i, bool right) {
  const QPainterPath f = feather(kWingRoot, kFeathers[i].tip, kFeathers[i].width);
  return right ? mirrorX(f, kAxis) : f;
}

// A carved boss over a corner of the frame; (sx, sy) point into the window.
QPainterPath cornerBoss(QPointF corner, int sx, int sy) {
  // Scaling acts before the move, so a sign of -1 flips the boss about its own corner. For the top
  // right corner (717, 46) with (-1, 1) the big circle's centre (12, 12) lands at (705, 58).
  QTransform t;
  t.translate(corner.x(), corner.y());
  t.scale(sx, sy);
  QPainterPath b;
  b.addEllipse(QPointF(12, 12), 17, 17);
  b.addEllipse(QPointF(36, 3), 7, 7);
  b.addEllipse(QPointF(3, 36), 7, 7);
  return t.map(b.simplified());
}

QPainterPath sideBoss(QPointF c) {
  QPainterPath b;
  b.addEllipse(c, 10, 14);
  return b;
}

QPainterPath pendant() {
  QPainterPath t;
  t.moveTo(kAxis - 46, 582);
  t.cubicTo(kAxis - 24, 584, kAxis - 16, 601, kAxis, 602);
  t.cubicTo(kAxis + 16, 601, kAxis + 24, 584, kAxis + 46, 582);
  t.closeSubpath();
  return t;
}

// Each outline is paired with the point where its gem sits, which is the centre of the big circle
// in cornerBoss; change the two together. Both silhouette() and the painting read this list, so
// shape and picture agree.
std::vector<std::pair<QPainterPath, QPointF>> bosses() {
  return {{cornerBoss(kBody.topLeft(), 1, 1), kBody.topLeft() + QPointF(12, 12)},
          {cornerBoss(kBody.topRight(), -1, 1), kBody.topRight() + QPointF(-12, 12)},
          {cornerBoss(kBody.bottomLeft(), 1, -1), kBody.bottomLeft() + QPointF(12, -12)},
          {cornerBoss(kBody.bottomRight(), -1, -1), kBody.bottomRight() + QPointF(-12, -12)}};
}

Silhouette silhouette() {
  Silhouette s{QPainterPath(), crest(), pendant(), sideBoss(QPointF(kBody.left() + 2, 316)),
               sideBoss(QPointF(kBody.right() - 2, 316))};
  // The first entry was left empty above and becomes the body here. A part that sticks out of the
  // body needs its path in this list as well as its drawing in drawLauncherWindow.
  s[0].addRect(kBody);
  for (int i = 0; i < 4; ++i) {
    s.push_back(wingFeather(i, false));
    s.push_back(wingFeather(i, true));
  }
  for (const auto& b : bosses()) s.push_back(b.first);
  return s;
}

double ridge(double x, double base, double height, double scale, std::uint32_t seed) {
  // The second noise coordinate depends on the seed alone, so each range follows one fixed slice
  // of noise along x. Height is subtracted because y grows downwards: base 176, height 52 and
  // noise 0.5 give a ridge at y = 150.
  return base - height * fbm(x / scale, 0.37 * seed, seed, 5);
}

// Night sky, moon, clouds and three mountain ranges, pixel by pixel.
QImage bannerScene() {
  QImage img(kW, 240, QImage::Format_ARGB32_Premultiplied);
  const QColor skyTop(0x04, 0x06, 0x0e), skyMid(0x16, 0x20, 0x38), skyLow(0x50, 0x38, 0x2a);
  const QPointF moon(150, 100);
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < kW; ++x) {
      const double t = y / 239.0;
      QColor c = t < 0.55 ? mix(skyTop, skyMid, t / 0.55) : mix(skyMid, skyLow, (t - 0.55) / 0.45);
      const double dm = std::hypot(x - moon.x(), y - moon.y());
      c = mix(c, QColor(0xe8, 0xd8, 0xb0), 0.35 * std::exp(-dm * dm / (2 * 55.0 * 55.0)));
      if (y < 160 && hashNoise(x, y, 3) > 0.9972) c = mix(c, QColor(0xff, 0xf4, 0xe0), 0.4 + 0.6 * hashNoise(x, y, 4));
      if (dm < 19) {
        const double crater = fbm(x / 6.0, y / 6.0, 17, 3);
        c = mix(QColor(0xfa, 0xf0, 0xd8), QColor(0xb8, 0xa8, 0x90), (crater - 0.3) * 1.2);
        // The last pixel of the disc fades into the sky colour to smooth the rim: at 18.5 the mix
        // is half and half.
        if (dm > 18) c = mix(c, skyMid, dm - 18);
      }
      // Dividing x by 120 and y by 24 stretches the clouds five times wider than high. The band is
      // full at row 130 and gone at rows 50 and 210; noise 0.6 on row 130 gives (0.1 / 0.25) *
      // 0.75 = 0.3 cover.
      const double cloud = fbm(x / 120.0, y / 24.0, 7, 5);
      const double band = std::clamp(1.0 - std::abs(y - 130.0) / 80.0, 0.0, 1.0);
      const double ca = std::clamp((cloud - 0.5) / 0.25, 0.0, 1.0) * band * 0.75;
      const QColor cloudColour = mix(QColor(0x1c, 0x22, 0x34), QColor(0x9a, 0x88, 0x70), std::exp(-dm / 90.0));
      c = mix(c, cloudColour, ca);
      const double r1 = ridge(x, 176, 52, 120, 21), r2 = ridge(x, 200, 40, 80, 33), r3 = ridge(x, 226, 28, 46, 45);
      // Nearest range first, so where ridges overlap the front one wins. Coming after the sky
      // steps, the ranges also hide the moon and clouds behind them.
      if (y > r3)
        c = mix(QColor(0x0b, 0x0a, 0x0c), QColor(0x05, 0x05, 0x06), (y - r3) / 20.0);
      else if (y > r2)
        c = mix(QColor(0x22, 0x24, 0x30), QColor(0x12, 0x13, 0x1a), (y - r2) / 30.0);
      else if (y > r1)
        c = mix(QColor(0x34, 0x3a, 0x50), QColor(0x2a, 0x2c, 0x3a), (y - r1) / 30.0);
      // Mist in the valleys between the ranges.
      const double mist = std::clamp((fbm(x / 70.0, y / 9.0, 51, 4) - 0.45) * 2.2, 0.0, 1.0) *
                          std::clamp(1.0 - std::abs(y - 204.0) / 26.0, 0.0, 1.0);
      c = mix(c, QColor(0x6a, 0x6c, 0x78), mist * 0.35);
      // The image is premultiplied while rgba() is not; the two agree because the colours mixed
      // here are opaque.
      line[x] = c.rgba();
    }
  }
  return img;
}

void castle(QPainter& p) {
  const QColor ink(0x07, 0x07, 0x09);
  // The roof overhangs by 3 pixels and starts one pixel below the tower's top, so no gap shows
  // between them. Towers run down to 230, the wall's foot, and merge with it in the same ink.
  auto towerAt = [&](double x0, double x1, double top, double apex) {
    p.fillRect(QRectF(x0, top, x1 - x0, 230 - top), ink);
    p.fillPath(polygon({{x0 - 3, top + 1}, {(x0 + x1) / 2, apex}, {x1 + 3, top + 1}}), ink);
  };
  towerAt(584, 612, 156, 124);
  towerAt(556, 570, 172, 144);
  towerAt(628, 642, 166, 138);
  towerAt(664, 674, 184, 164);
  p.fillRect(QRectF(548, 190, 136, 40), ink);
  for (double x = 548; x < 684; x += 8) p.fillRect(QRectF(x, 186, 5, 5), ink);
  const QColor lit(0xff, 0xb8, 0x50);
  for (const QPointF& w : {QPointF(597, 168), QPointF(597, 182), QPointF(561, 184), QPointF(633, 178), QPointF(606, 200),
                           QPointF(568, 202), QPointF(652, 204)}) {
    QRadialGradient glow(w + QPointF(1, 1.5), 6);
    glow.setColorAt(0, QColor(0xff, 0x9a, 0x30, 110));
    glow.setColorAt(1, QColor(0xff, 0x9a, 0x30, 0));
    p.fillRect(QRectF(w.x() - 6, w.y() - 6, 14, 15), glow);
    p.fillRect(QRectF(w.x(), w.y(), 2, 3), lit);
  }
  // A far tower on the left range.
  const QColor far(0x1e, 0x20, 0x2a);
  p.fillRect(QRectF(66, 150, 9, 40), far);
  p.fillPath(polygon({{64, 151}, {70.5, 134}, {77, 151}}), far);
}

void banner(QPainter& p, const QPainterPath& area) {
  const QImage scene = bannerScene();
  paintInside(p, area, [&](QPainter& q) {
    q.drawImage(0, 0, scene);
    castle(q);
    // Warm light behind the name.
    QRadialGradient glow(QPointF(kAxis, 98), 190);
    glow.setColorAt(0, QColor(0xff, 0xb0, 0x50, 70));
    glow.setColorAt(0.5, QColor(0x40, 0x20, 0x08, 40));
    glow.setColorAt(1, QColor(0, 0, 0, 0));
    q.fillRect(QRectF(0, 0, kW, 240), glow);
    QLinearGradient top(0, 0, 0, 90);
    top.setColorAt(0, QColor(0, 0, 0, 120));
    top.setColorAt(1, QColor(0, 0, 0, 0));
    q.fillRect(QRectF(0, 0, kW, 90), top);
  });
  medallion(p, QPointF(kAxis, 30), 22);
  QPainterPath name = arched(inventedWord(QStringLiteral("ORVESSA"), 44), 7);
  // Placed by its measured bounds, since arching can move the outline: its middle goes to the axis
  // and its highest point to y = 70.
  name.translate(kAxis - name.boundingRect().center().x(), 70 - name.boundingRect().top());
  goldLettering(p, name, 1.6);
  const QPainterPath motto = centredPath(spacedText(QStringLiteral("永恒国度"), 16, true, 8), QRectF(kAxis - 80, 134, 160, 20));
  p.strokePath(motto, QPen(QColor(0, 0, 0, 160), 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  shadowedText(p, motto, QColor(0xff, 0xf0, 0xc0), QColor(0xd8, 0xa0, 0x48), 0.4);
  // side is -1 for the left and 1 for the right. Each diamond reaches 4 pixels around 122, so its
  // inner tip meets the rule's end at 118.
  for (int side = -1; side <= 1; side += 2) {
    QPainterPath rule;
    rule.moveTo(kAxis + side * 56, 144);
    rule.lineTo(kAxis + side * 118, 144);
    goldLine(p, rule, 1.0);
    const QPointF d(kAxis + side * 122, 144);
    metalPiece(p, polygon({{d.x() - 4, d.y()}, {d.x(), d.y() - 3}, {d.x() + 4, d.y()}, {d.x(), d.y() + 3}}), 0.5);
  }
}

void horizontalBar(QPainter& p, double y, double x0, double x1, double w) {
  QPainterPath line;
  line.moveTo(x0, y);
  line.lineTo(x1, y);
  goldFrame(p, line, w);
}

void realmSlots(QPainter& p) {
  recess(p, roundedRect(QRectF(480, 246, 222, 124), 4), QColor(0x07, 0x06, 0x06, 240), 3);
  const QPainterPath heading = centredPath(spacedText(QStringLiteral("选择游戏分区"), 12, true, 2), QRectF(480, 248, 222, 18));
  shadowedText(p, heading, QColor(0xff, 0xec, 0xb0), QColor(0xd0, 0x98, 0x40), 0.3);
  QPainterPath rule;
  rule.moveTo(492, 266);
  rule.lineTo(690, 266);
  goldLine(p, rule, 0.6);
  for (double x : {491.0, 601.0})
    for (double y : {271.0, 292.0, 313.0, 334.0}) {
      const QPainterPath slot = roundedRect(QRectF(x - 4, y - 1, 87, 18), 2);
      p.fillPath(slot, QColor(0x1a, 0x12, 0x0c));
      p.strokePath(slot, QPen(QColor(0x8a, 0x5e, 0x22, 160), 0.8));
      p.fillRect(QRectF(x - 3, y, 85, 1), QColor(0, 0, 0, 150));
    }
  for (const QRectF& r : {QRectF(494, 354, 64, 16), QRectF(604, 354, 72, 16)}) {
    const QPainterPath slot = roundedRect(r, 2);
    p.fillPath(slot, QColor(0x10, 0x0c, 0x08));
    p.strokePath(slot, QPen(QColor(0x8a, 0x5e, 0x22, 120), 0.8));
  }
  metalPiece(p, polygon({{497, 362}, {500.5, 358.5}, {504, 362}, {500.5, 365.5}}), 0.4);
}

// name goes into file names and must stay Latin-1; words is UTF-8 text for the face. at is the top
// left corner in the window, where a picture of 97 x 34 is both cut out and drawn back.
struct ButtonLayout {
  const char* name;
  const char* words;
  QPoint at;
  bool blue;
};
// Pictures must not overlap, because each one is cut from a background without buttons and would
// bring that back over its neighbour. The tightest rows, such as 377 and 413, leave 413 - 377 - 34
// = 2 pixels.
const ButtonLayout kButtons[] = {
    {"start", "开始游戏", {483, 377}, true},          {"manual_update", "手动升级", {483, 414}, false},
    {"version_check", "版本验证", {483, 451}, false}, {"settings", "系统设置", {483, 488}, false},
    {"update_settings", "更新设置", {483, 525}, false}, {"register", "注册帐号", {592, 377}, false},
    {"home", "官方网站", {592, 413}, false},          {"service", "客服中心", {592, 449}, false},
    {"forum", "官方论坛", {592, 487}, false},         {"exit", "退出", {592, 524}, false},
};

// A large button drawn over the piece of background it covers, so its rounded corners blend in.
QImage buttonPicture(const QImage& background, const ButtonLayout& b, ButtonState state) {
  QImage img = background.copy(QRect(b.at, QSize(97, 34)));
  QPainter p(&img);
  antialias(p);
  const bool pressed = state == ButtonState::Pressed;
  const bool hover = state == ButtonState::Hover;
  QColor top = b.blue ? QColor(0x3a, 0x8c, 0xec) : QColor(0xd4, 0x3c, 0x22);
  QColor mid = b.blue ? QColor(0x18, 0x4c, 0xa8) : QColor(0x92, 0x1a, 0x0e);
  QColor low = b.blue ? QColor(0x08, 0x1e, 0x52) : QColor(0x4a, 0x08, 0x04);
  if (hover) {
    top = top.lighter(128);
    mid = mid.lighter(132);
    low = low.lighter(140);
  } else if (pressed) {
    top = top.darker(150);
    mid = mid.darker(140);
    low = low.darker(120);
  }
  const QPainterPath outer = roundedRect(QRectF(0.5, 0.5, 96, 33), 6);
  p.fillPath(outer.translated(0, 0.5), QColor(0, 0, 0, 140));
  emboss(p, outer, goldGradient(QPointF(0, 0), QPointF(0, 34)), 0.8,
         QColor(255, 248, 220, hover ? 220 : 170), QColor(40, 20, 4, 180));
  p.strokePath(outer, QPen(QColor(0x1c, 0x0e, 0x02), 1.0));
  const QPainterPath face = roundedRect(QRectF(3.5, 3.5, 90, 27), 4);
  QLinearGradient g(0, 4, 0, 30);
  g.setColorAt(0.0, pressed ? low : top);
  g.setColorAt(0.5, mid);
  g.setColorAt(1.0, pressed ? mid : low);
  paintInside(p, face, [&](QPainter& q) {
    q.fillPath(face, g);
    if (!pressed) {
      QLinearGradient gloss(0, 4, 0, 17);
      gloss.setColorAt(0, QColor(255, 255, 255, hover ? 110 : 80));
      gloss.setColorAt(1, QColor(255, 255, 255, 8));
      q.fillPath(roundedRect(QRectF(5, 4.5, 87, 12), 3), gloss);
    } else {
      // The shifted outline is clipped to the face, so its dark line shows mainly along the top
      // and left, as an inner shadow.
      q.strokePath(face.translated(1.2, 1.6), QPen(QColor(0, 0, 0, 150), 3));
    }
  });
  p.strokePath(face, QPen(QColor(0x1a, 0x06, 0x02, 220), 1.0));
  // Diamonds and words move one pixel down and right when pressed, while the rim and face stay.
  const double shift = pressed ? 1.0 : 0.0;
  for (double x : {10.0, 87.0}) {
    const QPointF c(x + shift, 17 + shift);
    metalPiece(p, polygon({{c.x() - 3.2, c.y()}, {c.x(), c.y() - 3.2}, {c.x() + 3.2, c.y()}, {c.x(), c.y() + 3.2}}), 0.4, false);
  }
  const QString words = QString::fromUtf8(b.words);
  // A label of two characters gets spacing 12 in place of 1, which spreads it over the face; in
  // the table that is the exit button.
  const QPainterPath text = centredPath(spacedText(words, 14, true, words.size() <= 2 ? 12 : 1),
                                        QRectF(3 + shift, 3 + shift, 91, 28));
  shadowedText(p, text, hover ? QColor(255, 255, 255) : QColor(0xff, 0xfa, 0xec),
               hover ? QColor(0xff, 0xf0, 0xc0) : QColor(0xf0, 0xd8, 0xa0), 0.5);
  p.end();
  return img;
}

}  // namespace

// Paints back to front, and the order matters: wings, body, banner, panels, frames, bosses, sign
// plate. The finished background is then kept aside, the buttons are cut from it and drawn in, and
// the shape is applied last before saving.
void drawLauncherWindow(const QString& dir) {
  QImage img = canvas(kW, kH, QColor(0x10, 0x0a, 0x06));
  QPainter p(&img);
  antialias(p);

  for (int i = 0; i < 4; ++i)
    for (bool right : {false, true})
      drawFeather(p, wingFeather(i, right), right ? QPointF(kW - kWingRoot.x(), kWingRoot.y()) : kWingRoot);

  QPainterPath bodyPath;
  bodyPath.addRect(kBody);
  const QPainterPath frameArea = bodyPath.united(crest());
  p.fillPath(pendant(), Qt::black);
  p.fillPath(frameArea, QBrush(mottled(kW, kH, QColor(0x0b, 0x08, 0x07), QColor(0x2e, 0x20, 0x15), 22, 0.10, 7)));
  QPainterPath bannerArea;
  bannerArea.addRect(kBanner);
  banner(p, bannerArea.united(crest()));

  // Lower left: the caption strip and the frame of the embedded page.
  recess(p, roundedRect(QRectF(24, 246, 452, 326), 4), QColor(0x07, 0x06, 0x06, 240), 3);
  p.fillRect(QRectF(36, 249, 434, 20), QColor(0x02, 0x02, 0x02));
  p.fillRect(QRectF(36, 270, 434, 278), QColor(0x0c, 0x0a, 0x09));
  p.strokePath(roundedRect(QRectF(34.5, 268.5, 437, 281), 1.5), QPen(QColor(0x14, 0x0b, 0x03), 3));
  p.strokePath(roundedRect(QRectF(34.5, 268.5, 437, 281), 1.5), QPen(QColor(0xc8, 0x94, 0x40), 1.2));
  divider(p, QPointF(60, 561), QPointF(440, 561));

  realmSlots(p);
  recess(p, roundedRect(QRectF(478, 373, 226, 194), 4), QColor(0x08, 0x06, 0x05, 235), 3);
  // Dark beds reach 1 to 1.5 pixels past each button. They belong to the background, so the button
  // pictures carry them in their corners.
  for (const ButtonLayout& b : kButtons)
    p.fillPath(roundedRect(QRectF(b.at.x() - 1.5, b.at.y() - 1, 100, 36.5), 7), QColor(0, 0, 0, 200));

  innerFrame(p, frameArea, kBand);
  // Bars cover the seams between areas: y = 241 lies between the banner's end at 238 and the
  // recesses at 246, and 371.5 between the recess ending at 370 and the one starting at 373.
  horizontalBar(p, 241, 20, kW - 20, 7);
  horizontalBar(p, 371.5, 478, kW - 20, 4);
  QPainterPath upright;
  upright.moveTo(477.5, 244);
  upright.lineTo(477.5, kBody.bottom() - kBand);
  goldFrame(p, upright, 4);

  for (const auto& b : bosses()) {
    metalPiece(p, b.first, 1.2);
    gem(p, b.second, 6, QColor(0xc8, 0x1c, 0x18));
  }
  for (double x : {kBody.left() + 2, kBody.right() - 2}) {
    metalPiece(p, sideBoss(QPointF(x, 316)), 1.0);
    gem(p, QPointF(x, 316), 4.5, QColor(0x2a, 0x70, 0xe0));
  }
  metalPiece(p, pendant(), 1.0);
  gem(p, QPointF(kAxis, 591), 4.5, QColor(0x2a, 0x70, 0xe0));

  // The minimise and close signs on one plate.
  metalPiece(p, roundedRect(QRectF(614, 87, 66, 31), 5), 0.9);
  p.fillPath(roundedRect(QRectF(618, 90, 58, 25), 3), QColor(0x14, 0x0c, 0x06));
  p.end();

  // Taken after p has ended and before a button is drawn; q paints into img and leaves this copy
  // unchanged.
  const QImage background = img;
  QPainter q(&img);
  for (const ButtonLayout& b : kButtons) {
    const QString base = dir + "/button_" + QString::fromLatin1(b.name);
    const QImage normal = buttonPicture(background, b, ButtonState::Normal);
    writeBmp24(normal, base + "_normal.bmp");
    writeBmp24(buttonPicture(background, b, ButtonState::Hover), base + "_hover.bmp");
    writeBmp24(buttonPicture(background, b, ButtonState::Pressed), base + "_pressed.bmp");
    q.drawImage(b.at, normal);
  }
  q.drawImage(QPoint(622, 93), signPicture(true, ButtonState::Normal));
  q.drawImage(QPoint(655, 93), signPicture(false, ButtonState::Normal));
  q.end();
  applyShape(img, silhouette());
  writeBmp24(img, dir + "/launcher_window.bmp");

  const char* states[] = {"normal", "hover", "pressed"};
  // Runs parallel to states: the same index must give the word and its value, or files get the
  // wrong picture.
  const ButtonState values[] = {ButtonState::Normal, ButtonState::Hover, ButtonState::Pressed};
  for (int i = 0; i < 3; ++i) {
    writeBmp24(signPicture(true, values[i]), dir + "/main_minimise_" + states[i] + ".bmp");
    writeBmp24(signPicture(false, values[i]), dir + "/main_close_" + states[i] + ".bmp");
  }
}

}  // namespace art
