#pragma once

#include <QElapsedTimer>
#include <QWebEngineView>

namespace qir::app {

// Window `main`: the browser view as a top-level window whose height is fixed. Zoom gestures
// (Ctrl + wheel, pinch) are taken here and never reach the page. Dragged files reach the page
// as a copy only: the drag source is never told to move (delete) what it offered.
class MainWindow : public QWebEngineView {
  Q_OBJECT
 public:
  MainWindow(int width, int height, int minimumWidth);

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

  QElapsedTimer lastUserInput_;  // invalid until the first input
};

}  // namespace qir::app
