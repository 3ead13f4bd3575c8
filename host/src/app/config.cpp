/*
 * Assembles the AppConfig from build-time values and the user's folders, deriving the content
 * policy from the server origin and placing the browser profile in WebView under the data folder.
 */
#include "app/config.h"

#include "assets/content_policy.h"
#include "bridge/command_dispatcher.h"
#include "build_info.h"
#include "platform/folders.h"

#include <stdexcept>

namespace qir::app {

AppConfig buildConfig() {
  AppConfig c;
  c.serverOrigin = build::kServerOrigin;
  c.contentPolicy = assets::contentSecurityPolicy(c.serverOrigin);
  c.permissions = bridge::CommandDispatcher::defaultPermissions();
  c.assets = std::make_unique<assets::AssetStore>(assets::interfaceFiles());
  // The page loads /index.html, so start-up stops here without it.
  if (!c.assets->contains("/index.html")) throw std::runtime_error("the interface files hold no /index.html");
  const auto data = platform::appDataFolder();
  if (!data) throw std::runtime_error("the per-user application-data folder cannot be determined");
  c.profileFolder = *data / "WebView";
  return c;
}

}  // namespace qir::app
