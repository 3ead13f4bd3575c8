#pragma once

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWebEngineView>

namespace qir::app {

// Window `main`: the browser view as a top-level window. It opens at most as tall as the screen's
// available height and may be made shorter down to kMinimumHeight. Zoom gestures (Ctrl + wheel,
// pinch) are taken here and never reach the page; the keys Ctrl+= (or Ctrl++), Ctrl+- and Ctrl+0
// zoom the view in steps, and the zoom is kept for the user in the per-user data folder. Dragged
// files reach the page as a copy only: the drag source is never told to move (delete) what it offered.
class MainWindow : public QWebEngineView {
  Q_OBJECT
 public:
  MainWindow(int width, int height, int minimumWidth);

  // The least height at which every screen of the interface still works.
  static constexpr int kMinimumHeight = 640;
  // The zoom steps the keys move through; 1.0 is the plain size.
  static constexpr double kZoomSteps[] = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0};
  // The step after `current` in `direction` (+1 larger, -1 smaller, 0 the plain size), clamped.
  static double nextZoom(double current, int direction);

  void showWindow();
  void unminimize();
  void takeFocus();
  // Restores, shows and focuses the window (a notification was clicked).
  void bringForward();
  // The user clicked, touched or typed in the window within the last kUserActivationMs.
  bool userActive() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool ownsWidget(QObject* object) const;
  // Ctrl+=, Ctrl++, Ctrl+-, Ctrl+0 (main row or keypad); true when the key was one of them.
  bool zoomKey(const QKeyEvent* event);
  void applyZoom(double factor, bool keep);
  double zoom_ = 1.0;

  QElapsedTimer lastUserInput_;  // invalid until the first input
};

}  // namespace qir::app
