// Build-time tool: draws the application icon at every size of the hicolor theme from one
// description (a rounded tile with a speech-bubble "Q"), as <out>/<n>x<n>/apps/<name>.png.
// Usage: qir_make_icons <out-dir> <icon-name> <size>...
#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <cstdio>
#include <cstdlib>

namespace {

QImage drawIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 512.0, size / 512.0);  // drawn on a 512 x 512 canvas

  // Tile: the interface's dark background with a blue sheen.
  QLinearGradient tile(0, 0, 512, 512);
  tile.setColorAt(0, QColor(0x1f, 0x6f, 0xeb));
  tile.setColorAt(1, QColor(0x0b, 0x11, 0x18));
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(16, 16, 480, 480), 112, 112);

  // "Q": a ring with a tail, which also reads as a speech bubble.
  QPen ring(QColor(0xee, 0xf4, 0xff), 56, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(ring);
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(246, 238), 128, 128);
  QPainterPath tail;
  tail.moveTo(318, 318);
  tail.lineTo(394, 394);
  p.drawPath(tail);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: qir_make_icons <out-dir> <icon-name> <size>...\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);
  for (int i = 3; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 16 || size > 1024) {
      std::fprintf(stderr, "qir_make_icons: bad size %s\n", argv[i]);
      return 2;
    }
    const QString dir = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
    if (!QDir().mkpath(dir) || !drawIcon(size).save(dir + QLatin1Char('/') + name + QStringLiteral(".png"), "PNG")) {
      std::fprintf(stderr, "qir_make_icons: cannot write %s\n", qPrintable(dir));
      return 1;
    }
  }
  return 0;
}
