#pragma once

#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

namespace qir::app {

// The application origin: qir://app.
bool isAppUrl(const QUrl& url);
// An address the user's default browser should open: http or https with a host.
bool isWebUrl(const QUrl& url);

// The origin of a page address as the command bridge checks it: "qir://app" for the application,
// scheme://host[:port] for anything else.
QString originOf(const QUrl& url);

enum class Navigation { Allow, OpenExternally, Refuse };

// The view never leaves the application origin. A link to an http(s) address clicked in the
// main frame opens in the default browser, but only while the user is acting on the window
// (`userActive`): a page cannot open the browser on its own. Every other navigation away is
// refused. Sub-frames may only show the application origin or an empty document.
Navigation decideNavigation(const QUrl& url, bool linkClicked, bool isMainFrame, bool userActive = true);

// How long after a click or a key press the user counts as acting on the window (the browser's
// own user activation lasts as long).
inline constexpr qint64 kUserActivationMs = 5000;

// Where a download named `suggestedName` is saved in `folder`: the name without any directory
// part, control characters or bidirectional formatting characters (which could show
// "evil\u202Etxt.exe" as "evilexe.txt"), made unique with " (n)" before the extension so no
// existing file and no path in `reserved` (downloads still running) is taken. Empty when no
// usable name remains.
std::optional<QString> downloadTarget(const QString& folder, const QString& suggestedName,
                                      const QSet<QString>& reserved = {});

// How a finished download ended, as the page is told: written only when the engine completed it
// and the file is at `path`; cancelled when it was cancelled (by the host's policy or the engine);
// failed otherwise (interrupted, or completed without a file).
enum class DownloadEnd { Written, Failed, Cancelled };
DownloadEnd downloadEnd(bool completed, bool cancelled, const QString& path);
// "written", "failed" or "cancelled".
QString downloadEndName(DownloadEnd end);

}  // namespace qir::app
