#include "app/main_window.h"

#include "app/app_icon.h"
#include "bridge/identity.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QIcon>
#include <QNativeGestureEvent>
#include <QPixmap>
#include <QWheelEvent>

namespace qir::app {

MainWindow::MainWindow(int width, int height, int minimumWidth) {
  setObjectName(QString::fromLatin1(kWindowLabel));
  setWindowTitle(QString::fromUtf8(kProductName));
  setWindowIcon(QIcon(QPixmap::fromImage(appIcon())));
  setMinimumSize(minimumWidth, height);
  setMaximumHeight(height);
  resize(width, height);
  setAcceptDrops(false);
  qApp->installEventFilter(this);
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
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      // Refused without reaching the page: the view never navigates to a dropped file, and a
      // "move" drag never makes the source delete what it offered.
      if (ownsWidget(watched)) {
        static_cast<QDropEvent*>(event)->ignore();
        return true;
      }
      break;
    case QEvent::DragLeave:
      if (ownsWidget(watched)) return true;
      break;
    default:
      break;
  }
  return QWebEngineView::eventFilter(watched, event);
}

}  // namespace qir::app
