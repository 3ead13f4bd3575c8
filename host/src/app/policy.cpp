/*
 * Pure decisions the host asks for: whether an address is the application or the web, what origin
 * a page has for the bridge, whether a navigation is allowed, opened externally or refused, where
 * a download is saved, and how its end is reported. Nothing here keeps state; only the download
 * functions look at the file system, to test names and to check the finished file.
 */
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

Navigation decideNavigation(const QUrl& url, bool linkClicked, bool isMainFrame, bool userActive) {
  // Checked before the frame test, so both the main frame and sub-frames may load the application.
  if (isAppUrl(url)) return Navigation::Allow;
  if (!isMainFrame) {
    const QString s = url.toString();
    // An exact string match, so "about:blank#x" or "about:blank?x" is refused.
    return s == QLatin1String("about:blank") || s == QLatin1String("about:srcdoc") ? Navigation::Allow
                                                                                   : Navigation::Refuse;
  }
  // A typed address, a redirect or a script navigation has linkClicked false and ends in Refuse
  // even for http(s).
  if (linkClicked && userActive && isWebUrl(url)) return Navigation::OpenExternally;
  return Navigation::Refuse;
}

namespace {
// A dangling symbolic link counts as taken too: writing through it would create its target.
bool taken(const QString& path, const QSet<QString>& reserved) {
  const QFileInfo fi(path);
  // `reserved` is matched as an exact string, so its paths must be built the way dir.filePath
  // builds them here.
  return reserved.contains(path) || fi.exists() || fi.isSymLink();
}

// Control characters (C0, DEL, C1) and the characters that reorder or hide text: bidirectional
// marks, embeddings, overrides and isolates.
bool unsafeInName(char32_t c) {
  // C0 includes tab and newline, so those are dropped from names as well.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QString withoutUnsafeCharacters(const QString& name) {
  QString out;
  // toUcs4 yields whole code points, so a character outside the BMP is tested and kept as one
  // unit.
  for (const char32_t c : name.toUcs4())
    if (!unsafeInName(c)) out += QString::fromUcs4(&c, 1);
  return out;
}
}  // namespace

std::optional<QString> downloadTarget(const QString& folder, const QString& suggestedName,
                                      const QSet<QString>& reserved) {
  // Only the last path element counts: "../x" or "/etc/x" must not leave the folder.
  QString name = withoutUnsafeCharacters(suggestedName);
  // Backslashes become separators first, so "..\\x" also loses its directory part; a name ending
  // in a separator leaves nothing and yields empty.
  name.replace(QLatin1Char('\\'), QLatin1Char('/'));
  name = name.section(QLatin1Char('/'), -1).trimmed();
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return std::nullopt;

  const QDir dir(folder);
  if (!taken(dir.filePath(name), reserved)) return dir.filePath(name);
  // "report.tar.gz" -> "report (1).tar.gz"; ".profile" -> ".profile (1)".
  const int dot = name.indexOf(QLatin1Char('.'), 1);
  const QString stem = dot > 0 ? name.left(dot) : name;
  const QString ext = dot > 0 ? name.mid(dot) : QString();
  // Tries " (1)" up to " (9999)"; when all of them are taken, no target is returned.
  for (int n = 1; n < 10000; ++n) {
    const QString candidate = dir.filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext));
    if (!taken(candidate, reserved)) return candidate;
  }
  return std::nullopt;
}

DownloadEnd downloadEnd(bool completed, bool cancelled, const QString& path) {
  // Completed wins over cancelled; a completed download whose path is empty or is not a regular
  // file (a folder, say) counts as failed.
  if (completed) return !path.isEmpty() && QFileInfo(path).isFile() ? DownloadEnd::Written : DownloadEnd::Failed;
  return cancelled ? DownloadEnd::Cancelled : DownloadEnd::Failed;
}

QString downloadEndName(DownloadEnd end) {
  switch (end) {
    case DownloadEnd::Written:
      return QStringLiteral("written");
    case DownloadEnd::Cancelled:
      return QStringLiteral("cancelled");
    case DownloadEnd::Failed:
      // Failed leaves the switch, so it and any value outside the enum both reach the "failed"
      // return.
      break;
  }
  return QStringLiteral("failed");
}

}  // namespace qir::app
