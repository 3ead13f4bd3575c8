// A bare browser window: one static page served from a custom scheme, in a persistent named
// profile under the user's data folder, in a window of the application's size. What the
// application does beyond this (bridge, state file, interface script) is what a comparison shows.
#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <cstdio>

namespace {

// The page: the static card, or the file named by QIR_BARE_PAGE (a bench's own static page, e.g. a
// thread of bubbles with the interface's stylesheet).
class PageHandler : public QWebEngineUrlSchemeHandler {
 public:
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QString own = qEnvironmentVariable("QIR_BARE_PAGE");
    QFile file(own.isEmpty() ? QStringLiteral(":/card.html") : own);
    if (!file.open(QIODevice::ReadOnly)) return job->fail(QWebEngineUrlRequestJob::RequestFailed);
    auto* buffer = new QBuffer(job);
    buffer->setData(file.readAll());
    buffer->open(QIODevice::ReadOnly);
    job->reply("text/html", buffer);
  }
};

}  // namespace

int main(int, char**) {
  QWebEngineUrlScheme scheme("bare");
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

  static char programName[] = "bare-page";
  static char* qtArgv[] = {programName, nullptr};
  static int qtArgc = 1;
  QApplication app(qtArgc, qtArgv);

  const QString folder =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/bare-page/WebView");
  QDir().mkpath(folder);
  PageHandler handler;
  QWebEngineProfile profile(QStringLiteral("bare-page"));
  profile.setPersistentStoragePath(folder);
  profile.setCachePath(folder + QStringLiteral("/Cache"));
  profile.setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  profile.installUrlSchemeHandler("bare", &handler);
  profile.settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  profile.settings()->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);

  QWebEngineView view;
  view.setWindowTitle(QStringLiteral("bare page"));
  view.setMinimumSize(500, 920);
  view.setMaximumHeight(920);
  view.resize(1480, 920);
  auto* page = new QWebEnginePage(&profile, &view);
  view.setPage(page);
  page->load(QUrl(QStringLiteral("bare://page/index.html")));
  view.show();
  return app.exec();
}
