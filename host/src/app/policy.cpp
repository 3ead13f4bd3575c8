#include "app/policy.h"

#include "bridge/identity.h"

#include <QDir>
#include <QFileInfo>

namespace qir::app {

bool isAppUrl(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost) &&
         url.port() == -1 && url.userInfo().isEmpty();
}

bool isWebUrl(const QUrl& url) {
  return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
         !url.host().isEmpty();
}

QString originOf(const QUrl& url) {
  if (isAppUrl(url)) return QString::fromLatin1(kAppOrigin);
  return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

Navigation decideNavigation(const QUrl& url, bool linkClicked, bool isMainFrame) {
  if (isAppUrl(url)) return Navigation::Allow;
  if (!isMainFrame) {
    const QString s = url.toString();
    return s == QLatin1String("about:blank") || s == QLatin1String("about:srcdoc") ? Navigation::Allow
                                                                                   : Navigation::Refuse;
  }
  if (linkClicked && isWebUrl(url)) return Navigation::OpenExternally;
  return Navigation::Refuse;
}

namespace {
// A dangling symbolic link counts as taken too: writing through it would create its target.
bool taken(const QString& path) {
  const QFileInfo fi(path);
  return fi.exists() || fi.isSymLink();
}
}  // namespace

std::optional<QString> downloadTarget(const QString& folder, const QString& suggestedName) {
  // Only the last path element counts: "../x" or "/etc/x" must not leave the folder.
  QString name = suggestedName;
  name.replace(QLatin1Char('\\'), QLatin1Char('/'));
  name = name.section(QLatin1Char('/'), -1).trimmed();
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return std::nullopt;

  const QDir dir(folder);
  if (!taken(dir.filePath(name))) return dir.filePath(name);
  // "report.tar.gz" -> "report (1).tar.gz"; ".profile" -> ".profile (1)".
  const int dot = name.indexOf(QLatin1Char('.'), 1);
  const QString stem = dot > 0 ? name.left(dot) : name;
  const QString ext = dot > 0 ? name.mid(dot) : QString();
  for (int n = 1; n < 10000; ++n) {
    const QString candidate = dir.filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext));
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace qir::app
