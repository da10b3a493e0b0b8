/*
 * Holds the painting primitives: repeatable noise, gold and gem effects, outlines, text as paths,
 * and the cutting of a finished image to a silhouette. Relief comes from translucent strokes
 * shifted towards or away from a light at the top left, and paintInside() trims them to the shape.
 * Text is turned into a path first, then placed and painted, so the same effects work on letters
 * and ornaments. gem() and rivet() change the pen and brush of the painter they get; the other
 * effects leave both alone. applyShape() belongs after all painting, since it settles the alpha of
 * every pixel.
 */
#include "paint.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainterPathStroker>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

namespace art {

const char* const kFontFamily = "WenQuanYi Micro Hei";

namespace {
// Each step can be undone (the multipliers are odd), so different inputs never share a result.
std::uint32_t mixBits(std::uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}
double smooth(double t) { return t * t * (3.0 - 2.0 * t); }
}  // namespace

double hashNoise(int x, int y, std::uint32_t seed) {
  // y is mixed with the seed before x comes in, so swapping x and y gives another value. Negative
  // coordinates wrap when cast to unsigned, which is well defined. The top 24 bits divided by 2^24
  // give a value from 0 up to, but not including, 1.
  const std::uint32_t h = mixBits(std::uint32_t(x) * 0x8da6b343u ^ mixBits(std::uint32_t(y) * 0xd8163841u ^ seed));
  return double(h >> 8) / double(1u << 24);
}

double valueNoise(double x, double y, std::uint32_t seed) {
  // floor() instead of a plain cast keeps negative coordinates right: -0.3 belongs to cell -1 at
  // offset 0.7. Neighbouring cells share their corner values, so the noise has no jumps.
  const double fx = std::floor(x), fy = std::floor(y);
  const int ix = int(fx), iy = int(fy);
  const double tx = smooth(x - fx), ty = smooth(y - fy);
  const double a = hashNoise(ix, iy, seed), b = hashNoise(ix + 1, iy, seed);
  const double c = hashNoise(ix, iy + 1, seed), d = hashNoise(ix + 1, iy + 1, seed);
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

double fbm(double x, double y, std::uint32_t seed, int octaves) {
  double sum = 0, amp = 0.5, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    // Each octave has its own seed and half the weight of the one before. Dividing by norm (0.9375
    // for four octaves) keeps the sum between 0 and 1; octaves must be at least 1. The factor 2.03
    // instead of 2 stops the cell borders of successive octaves from coinciding.
    sum += amp * valueNoise(x, y, seed + std::uint32_t(i) * 977u);
    norm += amp;
    x *= 2.03;
    y *= 2.03;
    amp *= 0.5;
  }
  return sum / norm;
}

QImage canvas(int w, int h, QColor fill) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(fill);
  return img;
}

void antialias(QPainter& p) { p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform); }

QColor mix(QColor a, QColor b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return QColor(int(std::lround(a.red() + (b.red() - a.red()) * t)), int(std::lround(a.green() + (b.green() - a.green()) * t)),
                int(std::lround(a.blue() + (b.blue() - a.blue()) * t)), int(std::lround(a.alpha() + (b.alpha() - a.alpha()) * t)));
}

QColor alpha(QColor c, int a) {
  c.setAlpha(a);
  return c;
}

QImage mottled(int w, int h, QColor dark, QColor light, double scale, double grain, std::uint32_t seed) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < w; ++x) {
      double t = fbm(x / scale, y / scale, seed, 4);
      // Averaged noise gathers around the middle, so it is stretched: 0.25 becomes 0, 0.5 becomes
      // 0.45, and anything above about 0.81 becomes 1. The grain added next can leave the range
      // again, which mix() clamps. It uses another seed so that it does not repeat the noise
      // beneath it.
      t = std::clamp((t - 0.25) * 1.8, 0.0, 1.0);
      t += (hashNoise(x, y, seed ^ 0x55u) - 0.5) * grain;
      line[x] = qPremultiply(mix(dark, light, t).rgba());
    }
  }
  return img;
}

QLinearGradient goldGradient(QPointF from, QPointF to) {
  QLinearGradient g(from, to);
  g.setColorAt(0.00, QColor(0x5a, 0x38, 0x10));
  g.setColorAt(0.18, QColor(0xb8, 0x82, 0x32));
  g.setColorAt(0.38, QColor(0xf6, 0xd8, 0x86));
  g.setColorAt(0.50, QColor(0xff, 0xf2, 0xc2));
  g.setColorAt(0.62, QColor(0xe0, 0xb0, 0x52));
  g.setColorAt(0.82, QColor(0x8c, 0x5a, 0x1c));
  g.setColorAt(1.00, QColor(0x4a, 0x2c, 0x0a));
  return g;
}

// Runs draw on a transparent layer, multiplies that layer by the antialiased shape, and puts the
// result on p. draw works in the coordinates of the shape but gets a fresh painter, without p's
// pen or brush. It must not leave a clip or an opacity behind, because the mask is drawn with the
// same painter. The layer has one pixel per unit, so a scaled p resamples it.
void paintInside(QPainter& p, const QPainterPath& shape, const std::function<void(QPainter&)>& draw) {
  // Rounded outwards, plus 2 pixels for soft edges: a shape from 10.3 to 20.6 gets a layer from 8
  // to 23.
  const QRect bounds = shape.boundingRect().toAlignedRect().adjusted(-2, -2, 2, 2);
  if (bounds.isEmpty()) return;
  QImage layer(bounds.size(), QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  QImage mask(bounds.size(), QImage::Format_ARGB32_Premultiplied);
  mask.fill(Qt::transparent);
  {
    QPainter m(&mask);
    antialias(m);
    m.translate(-bounds.topLeft());
    m.fillPath(shape, Qt::black);
  }
  {
    QPainter q(&layer);
    antialias(q);
    q.translate(-bounds.topLeft());
    draw(q);
    // Drawing the whole mask (not just filling the shape) also clears what lies outside it.
    q.resetTransform();
    q.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    q.drawImage(0, 0, mask);
  }
  p.drawImage(bounds.topLeft(), layer);
}

void emboss(QPainter& p, const QPainterPath& shape, const QBrush& fill, double depth, QColor light, QColor dark) {
  paintInside(p, shape, [&](QPainter& q) {
    q.fillPath(shape, fill);
    // Shifted down and right, the light stroke lies inside the top and left edges and outside the
    // others, where the mask removes it. With depth 0.8, a top edge at y 10 is lit from 10 to
    // 11.6. The dark stroke does the reverse.
    q.strokePath(shape.translated(depth, depth), QPen(light, 2 * depth));
    q.strokePath(shape.translated(-depth, -depth), QPen(dark, 2 * depth));
  });
}

void metalPiece(QPainter& p, const QPainterPath& shape, double depth, bool shadow) {
  const QRectF r = shape.boundingRect();
  if (shadow) p.fillPath(shape.translated(1.2, 1.6), QColor(0, 0, 0, 150));
  const QLinearGradient g = goldGradient(r.topLeft(), r.bottomRight());
  emboss(p, shape, g, depth, QColor(255, 246, 210, 190), QColor(40, 20, 4, 190));
  p.strokePath(shape, QPen(QColor(0x24, 0x14, 0x04, 230), 0.8));
}

void moulding(QPainter& p, const QPainterPath& centre, std::initializer_list<Ring> rings, double lightAngleShade) {
  double widest = 0;
  // Rings share one centre line and each covers the middle of those before it, so they must come
  // widest first; what stays visible is a pair of bands on either side of the line.
  for (const Ring& r : rings) {
    p.strokePath(centre, QPen(r.colour, r.width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    widest = std::max(widest, r.width);
  }
  if (lightAngleShade <= 0) return;
  QPainterPathStroker stroker;
  stroker.setWidth(widest);
  stroker.setJoinStyle(Qt::MiterJoin);
  stroker.setCapStyle(Qt::FlatCap);
  // The same width, join and caps as the widest ring, so the shade covers exactly the moulding. A
  // shade of 0.45 gives alpha 72 at the top left and 114 at the bottom right; values above 1 would
  // push the alpha past 255.
  const QPainterPath band = stroker.createStroke(centre);
  const QRectF b = band.boundingRect();
  paintInside(p, band, [&](QPainter& q) {
    QLinearGradient g(b.topLeft(), b.bottomRight());
    g.setColorAt(0.0, QColor(255, 250, 230, int(160 * lightAngleShade)));
    g.setColorAt(0.5, QColor(0, 0, 0, 0));
    g.setColorAt(1.0, QColor(0, 0, 0, int(255 * lightAngleShade)));
    q.fillRect(b, g);
  });
}

void goldFrame(QPainter& p, const QPainterPath& centre, double w) {
  // For w 10 the widths are 10, 8.5, 7, 5.5, 4, 2.2 and 1. Below about 6.7 the fourth ring would
  // be wider than the third and hide it.
  moulding(p, centre,
           {{w, QColor(0x14, 0x0b, 0x03)},
            {w - 1.5, QColor(0x6a, 0x44, 0x14)},
            {w - 3.0, QColor(0xc8, 0x94, 0x40)},
            {w * 0.55, QColor(0xf2, 0xd0, 0x7c)},
            {w * 0.40, QColor(0x8a, 0x5a, 0x1e)},
            {w * 0.22, QColor(0x3a, 0x24, 0x08)},
            {1.0, QColor(0xe8, 0xc0, 0x68)}});
}

void recess(QPainter& p, const QPainterPath& shape, const QBrush& fill, double depth) {
  paintInside(p, shape, [&](QPainter& q) {
    q.fillPath(shape, fill);
    // Three overlapping strokes, shifted by a third, two thirds and all of depth, build a shadow
    // under the top and left edges that fades inwards: the reverse of emboss(), so the shape looks
    // sunken.
    for (int i = 0; i < 3; ++i) {
      const double d = depth * (i + 1) / 3.0;
      q.strokePath(shape.translated(d, d), QPen(QColor(0, 0, 0, 70), depth * 0.9));
    }
    q.strokePath(shape.translated(-1.0, -1.0), QPen(QColor(255, 220, 150, 40), 1.5));
  });
  p.strokePath(shape, QPen(QColor(0, 0, 0, 200), 1.0));
}

void gem(QPainter& p, QPointF c, double r, QColor colour) {
  QPainterPath setting;
  setting.addEllipse(c, r + 1.6, r + 1.6);
  metalPiece(p, setting, 0.8);
  QRadialGradient g(c + QPointF(-r * 0.35, -r * 0.35), r * 1.4);
  g.setColorAt(0.0, colour.lighter(190));
  g.setColorAt(0.35, colour);
  g.setColorAt(1.0, colour.darker(330));
  p.setPen(QPen(QColor(0x20, 0x10, 0x04), 0.7));
  p.setBrush(g);
  p.drawEllipse(c, r, r);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 200));
  p.drawEllipse(c + QPointF(-r * 0.35, -r * 0.4), r * 0.28, r * 0.22);
  p.setBrush(Qt::NoBrush);
}

void rivet(QPainter& p, QPointF c, double r) {
  QRadialGradient g(c + QPointF(-r * 0.4, -r * 0.4), r * 1.5);
  g.setColorAt(0.0, QColor(0xff, 0xf0, 0xc0));
  g.setColorAt(0.4, QColor(0xc8, 0x92, 0x3e));
  g.setColorAt(1.0, QColor(0x3a, 0x22, 0x08));
  p.setPen(QPen(QColor(0x1a, 0x0e, 0x02, 220), 0.6));
  p.setBrush(g);
  p.drawEllipse(c, r, r);
  p.setBrush(Qt::NoBrush);
}

void vignette(QPainter& p, const QPainterPath& area, QRectF r, double strength) {
  paintInside(p, area, [&](QPainter& q) {
    // The corners of r lie at 0.5 / 0.55 = 0.91 of the radius, so they stop short of the last
    // colour: at strength 1 their alpha is about 191, not 230.
    QRadialGradient g(r.center(), std::hypot(r.width(), r.height()) * 0.55);
    g.setColorAt(0.0, QColor(0, 0, 0, 0));
    g.setColorAt(0.6, QColor(0, 0, 0, int(60 * strength)));
    g.setColorAt(1.0, QColor(0, 0, 0, int(230 * strength)));
    q.fillRect(r, g);
  });
}

QPainterPath spiralLine(QPointF c, double r0, double r1, double startAngle, double turns, int steps) {
  QPainterPath path;
  for (int i = 0; i <= steps; ++i) {
    // Both ends are included, so there are steps + 1 points; steps must be at least 1. A negative
    // turns value winds the other way.
    const double t = double(i) / steps;
    const double a = startAngle + t * turns * 2 * M_PI;
    const double r = r0 + (r1 - r0) * t;
    const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
    if (i == 0)
      path.moveTo(pt);
    else
      path.lineTo(pt);
  }
  return path;
}

void goldLine(QPainter& p, const QPainterPath& line, double width) {
  p.strokePath(line.translated(0.8, 1.2), QPen(QColor(0, 0, 0, 170), width + 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The dark stroke is 1 wider than the gold one, leaving a rim of 0.5 on each side at any width.
  p.strokePath(line, QPen(QColor(0x3a, 0x22, 0x06), width + 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.strokePath(line, QPen(QColor(0xc8, 0x94, 0x40), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.strokePath(line.translated(-0.25, -0.35), QPen(QColor(0xff, 0xe8, 0xa8), width * 0.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

QPainterPath roundedRect(QRectF r, double radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

QPainterPath notchedRect(QRectF r, double n) {
  // n may be at most half the shorter side, or the corners cross over.
  return polygon({{r.left() + n, r.top()},
                  {r.right() - n, r.top()},
                  {r.right(), r.top() + n},
                  {r.right(), r.bottom() - n},
                  {r.right() - n, r.bottom()},
                  {r.left() + n, r.bottom()},
                  {r.left(), r.bottom() - n},
                  {r.left(), r.top() + n}});
}

QPainterPath mirrorX(const QPainterPath& path, double axis) {
  QTransform t;
  // Qt applies the last call first: x is negated and then moved, giving 2 * axis - x. With the
  // axis at 50, 30 lands on 70; in the other order it would land on -130.
  t.translate(2 * axis, 0);
  t.scale(-1, 1);
  return t.map(path);
}

QPainterPath polygon(std::initializer_list<QPointF> pts) {
  QPainterPath path;
  bool first = true;
  for (const QPointF& pt : pts) {
    if (first)
      path.moveTo(pt);
    else
      path.lineTo(pt);
    first = false;
  }
  path.closeSubpath();
  return path;
}

namespace {
QFont fixedFont(int pixelSize, bool bold) {
  QFont f(QString::fromLatin1(kFontFamily));
  // Pixels, not points, so the size does not depend on the screen's resolution. The settings below
  // switch off hinting, kerning and glyphs borrowed from other fonts, all of which could alter the
  // outlines or their spacing.
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  f.setHintingPreference(QFont::PreferNoHinting);
  f.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferOutline));
  f.setKerning(false);
  return f;
}
}  // namespace

QPainterPath textPath(const QString& text, int pixelSize, bool bold) {
  QPainterPath path;
  path.addText(0, 0, fixedFont(pixelSize, bold), text);
  return path;
}

QPainterPath spacedText(const QString& text, int pixelSize, bool bold, double spacing) {
  const QFont f = fixedFont(pixelSize, bold);
  const QFontMetricsF m(f);
  QPainterPath path;
  double x = 0;
  for (QChar c : text) {
    // Characters are added one QChar at a time, so a surrogate pair would be split. The baseline
    // is y 0, and most of the ink has negative y.
    path.addText(x, 0, f, QString(c));
    x += m.horizontalAdvance(c) + spacing;
  }
  return path;
}

// Centred on the ink of the glyphs, not on the font's line box.
QPainterPath centredPath(const QPainterPath& path, QRectF box) {
  const QRectF ink = path.boundingRect();
  return path.translated(box.center().x() - ink.center().x(), box.center().y() - ink.center().y());
}

void shadowedText(QPainter& p, const QPainterPath& glyphs, QColor top, QColor bottom, double boldness) {
  const QPen halo(QColor(0, 0, 0, 110), 2.2 + boldness, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.strokePath(glyphs.translated(0.6, 0.9), halo);
  p.fillPath(glyphs.translated(1.0, 1.2), QColor(0, 0, 0, 200));
  const QRectF r = glyphs.boundingRect();
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0.0, top);
  g.setColorAt(1.0, bottom);
  p.fillPath(glyphs, g);
  // Stroking with the same gradient thickens the letters by half of boldness on each side.
  if (boldness > 0) p.strokePath(glyphs, QPen(QBrush(g), boldness, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

void goldLettering(QPainter& p, const QPainterPath& glyphs, double outline) {
  const QRectF r = glyphs.boundingRect();
  const QPen dark(QColor(0x0c, 0x06, 0x02, 235), outline * 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.strokePath(glyphs.translated(outline * 0.5, outline * 0.8), QPen(QColor(0, 0, 0, 160), outline * 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // Twice the outline, because the gold fill then covers the inner half. The steep step from 0.52
  // to 0.56 in the gradient below draws a dark horizon across the letters.
  p.strokePath(glyphs, dark);
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0.00, QColor(0xff, 0xf6, 0xd0));
  g.setColorAt(0.30, QColor(0xf4, 0xcc, 0x6a));
  g.setColorAt(0.52, QColor(0xa8, 0x6c, 0x1e));
  g.setColorAt(0.56, QColor(0x7a, 0x48, 0x10));
  g.setColorAt(0.75, QColor(0xd8, 0xa0, 0x44));
  g.setColorAt(1.00, QColor(0xff, 0xe0, 0x90));
  const double depth = std::max(0.6, outline * 0.5);
  emboss(p, glyphs, g, depth, QColor(255, 252, 230, 200), QColor(50, 24, 0, 200));
}

namespace {
// One byte a pixel, 1 inside the silhouette.
std::vector<std::uint8_t> maskOf(QSize size, const Silhouette& shape) {
  QImage raster(size, QImage::Format_ARGB32_Premultiplied);
  raster.fill(Qt::transparent);
  QPainter q(&raster);
  // Without antialiasing a pixel is either painted or fully transparent, so the alpha test below
  // is exact. Parts are filled one by one, so overlaps cannot cancel out.
  q.setRenderHint(QPainter::Antialiasing, false);
  for (const QPainterPath& part : shape) q.fillPath(part, Qt::white);
  q.end();
  const int w = size.width(), h = size.height();
  std::vector<std::uint8_t> inside(std::size_t(w) * std::size_t(h), 1);
  // Only what the border reaches is outside: pockets between parts would become stray holes.
  std::vector<int> todo;
  // Clears a pixel before queueing it, so each enters the list at most once and the fill ends. The
  // fill spreads in four directions only: parts that touch just at a corner still form a closed
  // wall.
  auto push = [&](int x, int y) {
    const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
    if (!inside[i] || qAlpha(reinterpret_cast<const QRgb*>(raster.constScanLine(y))[x]) != 0) return;
    inside[i] = 0;
    todo.push_back(int(i));
  };
  for (int x = 0; x < w; ++x) {
    push(x, 0);
    push(x, h - 1);
  }
  for (int y = 0; y < h; ++y) {
    push(0, y);
    push(w - 1, y);
  }
  while (!todo.empty()) {
    const int i = todo.back();
    todo.pop_back();
    const int x = i % w, y = i / w;
    if (x + 1 < w) push(x + 1, y);
    if (x > 0) push(x - 1, y);
    if (y + 1 < h) push(x, y + 1);
    if (y > 0) push(x, y - 1);
  }
  return inside;
}
}  // namespace

int countOutside(QSize size, const Silhouette& shape) {
  const std::vector<std::uint8_t> inside = maskOf(size, shape);
  return int(std::count(inside.begin(), inside.end(), 0));
}

// Paints everything outside the silhouette in kMagenta and returns how many pixels that was, the
// same number countOutside() gives for this size.
int applyShape(QImage& image, const Silhouette& shape) {
  const std::vector<std::uint8_t> inside = maskOf(image.size(), shape);
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (!inside[std::size_t(y) * std::size_t(image.width()) + std::size_t(x)]) {
        line[x] = kMagenta;
        ++n;
      } else {
        // Alpha is forced to full before the comparison, so a translucent pixel cannot turn into
        // the key colour unnoticed. In a premultiplied image this looks like blending over black:
        // 0x80402010 becomes 0xff402010. An inside pixel that matches kMagenta is replaced,
        // leaving that colour to the outside.
        line[x] |= 0xff000000u;
        if (line[x] == kMagenta) line[x] = 0xfffe00ffu;
      }
    }
  }
  return n;
}

}  // namespace art
