#include "app/application.h"

#include "app/app_page.h"
#include "app/body_route.h"
#include "app/desktop_notifier.h"
#include "app/main_window.h"
#include "app/policy.h"
#include "app/scheme_handler.h"
#include "app/start_trace.h"
#include "bridge/bridge_script.h"
#include "bridge/command_dispatcher.h"
#include "bridge/host_channel.h"
#include "bridge/identity.h"
#include "http/http_bridge.h"
#include "platform/data_protector.h"
#include "platform/folders.h"
#include "state/state_store.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNotification>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <cstdio>

namespace qir::app {

namespace {

QString toQString(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// HTTP replies arrive on worker threads; they are run on the main thread.
void postToMainThread(std::function<void()> task) {
  QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
}

// `running` holds the targets of downloads not finished yet: two downloads of one name started
// together get different files.
void saveDownload(QWebEngineDownloadRequest* download, QWebEnginePage* page, QSet<QString>& running) {
  if (download->page() != page || download->isSavePageDownload()) return download->cancel();
  const auto folder = platform::downloadsFolder();
  if (!folder) return download->cancel();
  const QString dir = toQString(*folder);
  if (!QDir().mkpath(dir)) return download->cancel();
  const QString name =
      download->downloadFileName().isEmpty() ? download->suggestedFileName() : download->downloadFileName();
  const auto target = downloadTarget(dir, name, running);
  if (!target) return download->cancel();
  download->setDownloadDirectory(dir);
  download->setDownloadFileName(QFileInfo(*target).fileName());
  running.insert(*target);
  QObject::connect(download, &QWebEngineDownloadRequest::isFinishedChanged, download,
                   [download, &running, path = *target] {
                     if (download->isFinished()) running.remove(path);
                   });
  download->accept();
}

// Tells the page how each of its downloads ended (the "download_end" event: the address it asked
// for, the file name given and "written", "failed" or "cancelled"), once the engine finished it.
void reportDownloadEnd(QWebEngineDownloadRequest* download, QWebEnginePage* page, bridge::HostChannel* host) {
  if (download->page() != page) return;
  auto report = [download, host = QPointer<bridge::HostChannel>(host)] {
    if (!host) return;
    const QString path = QDir(download->downloadDirectory()).filePath(download->downloadFileName());
    const DownloadEnd end = downloadEnd(download->state() == QWebEngineDownloadRequest::DownloadCompleted,
                                        download->state() == QWebEngineDownloadRequest::DownloadCancelled, path);
    host->sendEvent(QStringLiteral("download_end"), {{"url", download->url().toEncoded().toStdString()},
                                                     {"file", download->downloadFileName().toStdString()},
                                                     {"state", downloadEndName(end).toStdString()}});
  };
  if (download->isFinished()) return report();
  QObject::connect(download, &QWebEngineDownloadRequest::isFinishedChanged, download, [download, report] {
    if (download->isFinished()) report();
  });
}

}  // namespace

Application::Application(AppConfig config, std::string key, std::string channelLibrary)
    : config_(std::move(config)), key_(std::move(key)), channelLibrary_(std::move(channelLibrary)) {
  // The HTTP request bridge first, then the state commands.
  http::HttpBridgeOptions httpOptions;
  httpOptions.bodyUrlBase = bodyRouteBase();  // bodies readable through the scheme handler
  http_ = std::make_shared<http::HttpBridge>(config_.serverOrigin, std::move(httpOptions));
  state_ =
      std::make_shared<state::StateStore>([] { return platform::appDataFolder(); }, platform::makeUserDataProtector());
  bridge::Services services;
  services.state = state_;
  services.http = http_;
  services.post = postToMainThread;
  services.window = {[this] { window_->showWindow(); }, [this] { window_->unminimize(); },
                     [this] { window_->takeFocus(); }, [this] { page_->triggerAction(QWebEnginePage::Paste); }};
  dispatcher_ = std::make_unique<bridge::CommandDispatcher>(key_, kAppOrigin, config_.permissions, std::move(services));

  traceStep("bridges registered");
  // A named profile is persistent (never off the record): local storage survives restarts.
  schemeHandler_ = std::make_unique<AssetSchemeHandler>(*config_.assets, config_.contentPolicy, http_);
  profile_ = std::make_unique<QWebEngineProfile>(QString::fromLatin1(kIdentifier));
  profile_->setPersistentStoragePath(toQString(config_.profileFolder));
  profile_->setCachePath(toQString(config_.profileFolder / "Cache"));
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  profile_->installUrlSchemeHandler(kAppScheme, schemeHandler_.get());

  QWebEngineSettings* s = profile_->settings();
  s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  s->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);  // window.open reaches the default browser
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
  // Dropped files and links go to the page's drop events only; a drop the page does not take
  // never opens what was dropped.
  s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);

  traceStep("profile ready");
  window_ = std::make_unique<MainWindow>(config_.width, config_.height, config_.minimumWidth);
  notifier_ = std::make_unique<DesktopNotifier>([this] { window_->bringForward(); });
  profile_->setNotificationPresenter(
      [this](std::unique_ptr<QWebEngineNotification> n) { notifier_->present(std::move(n)); });

  page_ = new AppPage(
      profile_.get(), [this] { return window_->userActive(); }, window_.get());
  traceStep("page created");
  QObject::connect(page_, &QWebEnginePage::loadStarted, page_, [this] {
    traceStep("page load started");
    // A document loaded later (a reload) learns the state file as it is then.
    installBridgeScript();
  });
  QObject::connect(profile_.get(), &QWebEngineProfile::downloadRequested, window_.get(),
                   [this](QWebEngineDownloadRequest* d) { saveDownload(d, page_, runningDownloads_); });
  // A browser view that dies before it ever shows the interface means the application cannot run.
  QObject::connect(page_, &QWebEnginePage::loadFinished, page_, [this](bool ok) {
    if (!shown_) traceStep("page load finished");
    shown_ = shown_ || ok;
  });
  QObject::connect(page_, &QWebEnginePage::renderProcessTerminated, qApp,
                   [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                     if (status == QWebEnginePage::NormalTerminationStatus || shown_) return;
                     std::fprintf(
                         stderr,
                         "error while running kesta application: the browser view's process ended (status %d)\n", code);
                     QApplication::exit(1);
                   });

  installBridgeScript();

  auto* channel = new QWebChannel(page_);
  auto* host = new bridge::HostChannel(
      *dispatcher_, [page = page_] { return originOf(page->url()); }, channel);
  channel->registerObject(QString::fromLatin1(bridge::kChannelObjectName), host);
  // After the saving policy (connected earlier, so it has accepted or cancelled the download).
  QObject::connect(profile_.get(), &QWebEngineProfile::downloadRequested, host,
                   [this, host](QWebEngineDownloadRequest* d) { reportDownloadEnd(d, page_, host); });
  page_->setWebChannel(channel, QWebEngineScript::MainWorld);
  window_->setPage(page_);
  traceStep("bridge set up");
}

Application::~Application() {
  // The page must go before its profile.
  window_.reset();
  notifier_.reset();
  profile_.reset();
}

void Application::installBridgeScript() {
  // The state file's flags are read before the page loads (one small file read, nothing unsealed),
  // so the interface's first render knows whether a session is stored without asking.
  const bridge::StartFacts facts = bridge::readStartFacts(*state_);
  if (bridgeFacts_ && bridgeFacts_->sessionStored == facts.sessionStored) return;
  bridgeFacts_ = facts;
  // Main world, main frame, before the page's own scripts.
  QWebEngineScript script;
  script.setName(QStringLiteral("qir-bridge"));
  script.setSourceCode(QString::fromStdString(bridge::buildBridgeScript(channelLibrary_, key_, facts)));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  for (const QWebEngineScript& old : page_->scripts().find(script.name())) page_->scripts().remove(old);
  page_->scripts().insert(script);
  traceStep(facts.sessionStored ? "bridge script: a session is stored" : "bridge script: no session stored");
}

void Application::run() {
  traceStep("load requested");
  page_->load(QUrl(QString::fromLatin1(kAppOrigin) + QStringLiteral("/index.html")));
  window_->show();
  window_->takeFocus();
}

void Application::bringForward() { window_->bringForward(); }

}  // namespace qir::app
