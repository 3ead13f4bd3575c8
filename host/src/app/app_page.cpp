#include "app/app_page.h"

#include "app/policy.h"

#include <QDesktopServices>
#include <QWebEngineNewWindowRequest>

namespace qir::app {

AppPage::AppPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  connect(this, &QWebEnginePage::featurePermissionRequested, this, &AppPage::onPermissionRequested);
  // window.open and target=_blank links: web addresses go to the default browser, nothing else opens.
  connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& request) {
    if (isWebUrl(request.requestedUrl())) QDesktopServices::openUrl(request.requestedUrl());
  });
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  switch (decideNavigation(url, type == NavigationTypeLinkClicked, isMainFrame)) {
    case Navigation::Allow:
      return true;
    case Navigation::OpenExternally:
      QDesktopServices::openUrl(url);
      return false;
    case Navigation::Refuse:
      return false;
  }
  return false;
}

void AppPage::onPermissionRequested(const QUrl& origin, Feature feature) {
  const bool wanted = feature == Notifications || feature == MediaAudioCapture || feature == MediaVideoCapture ||
                      feature == MediaAudioVideoCapture;
  setFeaturePermission(origin, feature, wanted && isAppUrl(origin) ? PermissionGrantedByUser : PermissionDeniedByUser);
}

}  // namespace qir::app
