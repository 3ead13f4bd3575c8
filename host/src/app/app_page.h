#pragma once

#include <QWebEnginePage>

namespace qir::app {

// The page of window `main`: stays on the application origin, hands web links to the user's
// browser and grants media capture and notifications to the application origin only.
class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  AppPage(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

 private:
  void onPermissionRequested(const QUrl& origin, Feature feature);
};

}  // namespace qir::app
