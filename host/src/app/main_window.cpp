#include "app/main_window.h"

#include "app/app_icon.h"
#include "app/policy.h"
#include "bridge/identity.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QIcon>
#include <QNativeGestureEvent>
#include <QPixmap>
#include <QWheelEvent>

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

}  // namespace

MainWindow::MainWindow(int width, int height, int minimumWidth) {
  setObjectName(QString::fromLatin1(kWindowLabel));
  setWindowTitle(QString::fromUtf8(kProductName));
  setWindowIcon(QIcon(QPixmap::fromImage(appIcon())));
  setMinimumSize(minimumWidth, height);
  setMaximumHeight(height);
  resize(width, height);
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
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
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
