/*
 * Screens what the application page may do. Every navigation goes to decideNavigation, whose
 * verdict lets the page load, hands the address to the desktop's default handler, or drops it.
 * Requests for a new window open only user-initiated web addresses. Permission requests are
 * answered at once, and nothing is left pending.
 */
#include "app/app_page.h"

#include "app/policy.h"

#include <QDesktopServices>
#include <QWebEngineNewWindowRequest>

namespace qir::app {

AppPage::AppPage(QWebEngineProfile* profile, std::function<bool()> userActive, QObject* parent)
    : QWebEnginePage(profile, parent), userActive_(std::move(userActive)) {
  connect(this, &QWebEnginePage::featurePermissionRequested, this, &AppPage::onPermissionRequested);
  // window.open and target=_blank links: web addresses go to the default browser when the user
  // asked for them (the engine's own user activation); nothing else opens.
  connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& request) {
    if (request.isUserInitiated() && isWebUrl(request.requestedUrl()))
      QDesktopServices::openUrl(request.requestedUrl());
  });
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  // An empty userActive_ counts as an inactive user, so it never makes a link open the browser.
  switch (decideNavigation(url, type == NavigationTypeLinkClicked, isMainFrame, userActive_ && userActive_())) {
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
  // Any other feature, or any feature asked for by another origin, is denied.
  setFeaturePermission(origin, feature, wanted && isAppUrl(origin) ? PermissionGrantedByUser : PermissionDeniedByUser);
}

}  // namespace qir::app
