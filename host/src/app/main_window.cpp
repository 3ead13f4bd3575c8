#include "app/main_window.h"

#include "app/app_icon.h"
#include "app/policy.h"
#include "bridge/identity.h"
#include "platform/folders.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QNativeGestureEvent>
#include <QPixmap>
#include <QSaveFile>
#include <QScreen>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <optional>

namespace qir::app {

namespace {

// Qt offers no setter for the actions a drag allows; the members are protected.
struct DropActions : QDropEvent {
  static void copyOnly(QDropEvent* event) {
    event->*(&DropActions::m_actions) = Qt::CopyAction;
    event->*(&DropActions::m_defaultAction) = Qt::CopyAction;
    event->*(&DropActions::m_dropAction) = Qt::CopyAction;
  }
};

// Narrows a drag to the copy action; false when the source does not allow copying.
bool offerCopyOnly(QDropEvent* event) {
  if (!(event->possibleActions() & Qt::CopyAction)) return false;
  DropActions::copyOnly(event);
  return true;
}

// The file keeping the user's zoom: one decimal number. Absent when the data folder is unknown.
std::optional<QString> zoomFile() {
  const auto data = platform::appDataFolder();
  if (!data) return std::nullopt;
  return QString::fromStdString((*data / "zoom").string());
}

double storedZoom() {
  const auto path = zoomFile();
  if (!path) return 1.0;
  QFile file(*path);
  if (!file.open(QIODevice::ReadOnly)) return 1.0;
  bool ok = false;
  const double value = QString::fromLatin1(file.read(32)).trimmed().toDouble(&ok);
  // Only a value among the steps is taken: anything else is the plain size.
  if (!ok) return 1.0;
  for (double step : MainWindow::kZoomSteps)
    if (std::abs(step - value) < 1e-6) return step;
  return 1.0;
}

void keepZoom(double factor) {
  const auto path = zoomFile();
  if (!path) return;
  QSaveFile file(*path);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(QByteArray::number(factor, 'g', 4));
  file.commit();  // a failed write keeps the previous zoom; nothing else depends on it
}

}  // namespace

double MainWindow::nextZoom(double current, int direction) {
  if (direction == 0) return 1.0;
  const auto* begin = std::begin(kZoomSteps);
  const auto* end = std::end(kZoomSteps);
  if (direction > 0) {
    const auto* it = std::upper_bound(begin, end, current + 1e-6);
    return it == end ? *(end - 1) : *it;
  }
  const auto* it = std::lower_bound(begin, end, current - 1e-6);
  return it == begin ? *begin : *(it - 1);
}

MainWindow::MainWindow(int width, int height, int minimumWidth) {
  setObjectName(QString::fromLatin1(kWindowLabel));
  setWindowTitle(QString::fromUtf8(kProductName));
  setWindowIcon(QIcon(QPixmap::fromImage(appIcon())));
  // The frame (title bar, borders) is not known before the window is shown: leave room for it.
  constexpr int kFrameAllowance = 48;
  int openHeight = height;
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    openHeight = std::min(height, screen->availableGeometry().height() - kFrameAllowance);
  openHeight = std::max(openHeight, kMinimumHeight);
  setMinimumSize(minimumWidth, kMinimumHeight);
  setMaximumHeight(std::max(height, openHeight));
  resize(width, openHeight);
  qApp->installEventFilter(this);

  // The engine may reset a page's zoom when it navigates: the kept zoom is applied after every load.
  zoom_ = storedZoom();
  connect(this, &QWebEngineView::loadFinished, this, [this] { applyZoom(zoom_, false); });
}

void MainWindow::applyZoom(double factor, bool keep) {
  zoom_ = factor;
  if (page() && std::abs(page()->zoomFactor() - factor) > 1e-6) setZoomFactor(factor);
  if (keep) keepZoom(factor);
}

bool MainWindow::zoomKey(const QKeyEvent* event) {
  const auto mods = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
  if (mods != Qt::ControlModifier) return false;
  int direction = 2;
  switch (event->key()) {
    case Qt::Key_Equal:
    case Qt::Key_Plus:
      direction = 1;
      break;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
      direction = -1;
      break;
    case Qt::Key_0:
      direction = 0;
      break;
    default:
      return false;
  }
  applyZoom(nextZoom(zoom_, direction), true);
  return true;
}

void MainWindow::showWindow() { show(); }

void MainWindow::unminimize() {
  if (windowState() & Qt::WindowMinimized) setWindowState(windowState() & ~Qt::WindowMinimized);
}

void MainWindow::takeFocus() {
  raise();
  activateWindow();
}

void MainWindow::bringForward() {
  unminimize();
  showWindow();
  takeFocus();
}

bool MainWindow::userActive() const {
  return lastUserInput_.isValid() && lastUserInput_.elapsed() <= kUserActivationMs;
}

bool MainWindow::ownsWidget(QObject* object) const {
  auto* w = qobject_cast<QWidget*>(object);
  return w && (w == this || isAncestorOf(w));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Wheel:
      if ((static_cast<QWheelEvent*>(event)->modifiers() & Qt::ControlModifier) && ownsWidget(watched)) return true;
      break;
    case QEvent::NativeGesture: {
      const auto type = static_cast<QNativeGestureEvent*>(event)->gestureType();
      if ((type == Qt::ZoomNativeGesture || type == Qt::SmartZoomNativeGesture) && ownsWidget(watched)) return true;
      break;
    }
    case QEvent::KeyPress:
      if (event->spontaneous() && ownsWidget(watched)) {
        lastUserInput_.start();
        if (zoomKey(static_cast<QKeyEvent*>(event))) return true;
      }
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::TouchBegin:
      if (event->spontaneous() && ownsWidget(watched)) lastUserInput_.start();
      break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      // The page sees the drag as a copy: the source is never told to move (delete) its file.
      // A source that offers only "move" is refused outright.
      if (ownsWidget(watched) && !offerCopyOnly(static_cast<QDropEvent*>(event))) {
        static_cast<QDropEvent*>(event)->setDropAction(Qt::IgnoreAction);
        event->ignore();
        return true;
      }
      break;
    default:
      break;
  }
  return QWebEngineView::eventFilter(watched, event);
}

}  // namespace qir::app
