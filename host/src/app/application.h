#pragma once

#include "app/config.h"

#include <QSet>
#include <QString>

#include <memory>
#include <string>

class QWebEngineProfile;
class QWebChannel;

namespace qir::http {
class HttpBridge;
}
namespace qir::state {
class StateStore;
}
namespace qir::bridge {
class CommandDispatcher;
class HostChannel;
}  // namespace qir::bridge

namespace qir::app {

class AssetSchemeHandler;
class AppPage;
class DesktopNotifier;
class MainWindow;

// The running application: HTTP bridge, state store, command bridge, the browser profile and
// window `main`. Members are torn down in reverse order: window and page before the profile,
// the HTTP bridge (joining its workers) last.
class Application {
 public:
  // Throws std::runtime_error when the application cannot be built.
  Application(AppConfig config, const std::string& key, const std::string& bridgeScript);
  ~Application();

  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Shows window `main` loading the index document.
  void run();
  // Restores, shows and focuses window `main` (another start of the program asked for it).
  void bringForward();

 private:
  AppConfig config_;
  std::shared_ptr<http::HttpBridge> http_;
  std::shared_ptr<state::StateStore> state_;
  std::unique_ptr<bridge::CommandDispatcher> dispatcher_;
  std::unique_ptr<AssetSchemeHandler> schemeHandler_;
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<DesktopNotifier> notifier_;
  std::unique_ptr<MainWindow> window_;
  AppPage* page_ = nullptr;         // owned by window_
  bool shown_ = false;              // the interface has loaded once
  QSet<QString> runningDownloads_;  // their target paths
};

}  // namespace qir::app
