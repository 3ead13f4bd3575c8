#pragma once

#include <QWebEnginePage>

#include <functional>

namespace qir::app {

// The page of window `main`: stays on the application origin, hands web links to the user's
// browser and grants media capture and notifications to the application origin only.
class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  // `userActive`: whether the user is acting on the window now (links may open the browser).
  AppPage(QWebEngineProfile* profile, std::function<bool()> userActive, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

 private:
  void onPermissionRequested(const QUrl& origin, Feature feature);

  std::function<bool()> userActive_;
};

}  // namespace qir::app
