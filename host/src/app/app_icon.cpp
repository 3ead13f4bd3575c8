#include "app/app_icon.h"

#include <QColor>

#include <algorithm>
#include <cmath>

namespace qir::app {

QImage appIcon() {
  // A blue disc with a light "Q"-like ring and tail on a transparent background.
  QImage image(16, 16, QImage::Format_RGBA8888);
  image.fill(Qt::transparent);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const double dx = x + 0.5 - 8.0, dy = y + 0.5 - 8.0;
      const double r = std::sqrt(dx * dx + dy * dy);
      if (r > 7.5) continue;
      const double edge = std::clamp(7.5 - r, 0.0, 1.0);  // soft outer edge
      const bool ring = r > 3.0 && r < 4.6;
      const bool tail = x >= 9 && x <= 11 && y >= 9 && y <= 11 && x == y;
      const QColor c = ring || tail ? QColor(238, 244, 255) : QColor(45, 126, 255);
      image.setPixelColor(x, y, QColor(c.red(), c.green(), c.blue(), static_cast<int>(255 * edge)));
    }
  }
  return image;
}

}  // namespace qir::app
