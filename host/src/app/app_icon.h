#pragma once

#include <QImage>

namespace qir::app {

// The 16 x 16 RGBA window icon, drawn from data built into the executable.
QImage appIcon();

}  // namespace qir::app
