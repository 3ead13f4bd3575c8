#pragma once

#include "app/config.h"
#include "bridge/bridge_script.h"

#include <QSet>
#include <QString>

#include <memory>
#include <optional>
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
  // Throws std::runtime_error when the application cannot be built. `key` is the per-run command
  // key, `channelLibrary` Qt's qwebchannel.js, both carried by the bridge script.
  Application(AppConfig config, std::string key, std::string channelLibrary);
  ~Application();

  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Shows window `main` loading the index document.
  void run();
  // Restores, shows and focuses window `main` (another start of the program asked for it).
  void bringForward();

 private:
  // (Re)places the bridge script with the state file's current flags, when they changed.
  void installBridgeScript();

  AppConfig config_;
  std::string key_;
  std::string channelLibrary_;
  std::optional<bridge::StartFacts> bridgeFacts_;  // those of the installed script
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
