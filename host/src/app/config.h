#pragma once

#include "assets/asset_store.h"

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace qir::app {

// Everything the application is built from, fixed at build time or derived from the user's folders.
struct AppConfig {
  std::string serverOrigin;   // the HTTP allow-list: this origin over https and wss
  std::string contentPolicy;  // Content-Security-Policy of the interface documents
  std::set<std::string> permissions;
  std::unique_ptr<assets::AssetStore> assets;
  std::filesystem::path profileFolder;  // the browser view's persistent profile
  int width = 1480;
  int height = 920;
  int minimumWidth = 500;
};

// Throws std::runtime_error when the configuration cannot be built.
AppConfig buildConfig();

}  // namespace qir::app
