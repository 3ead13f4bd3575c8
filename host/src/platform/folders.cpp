/*
 * Resolves per-user XDG folders from environment variables, falling back to paths under $HOME; a
 * result is nullopt when neither gives an absolute path. The downloads folder is looked up in the
 * config home's user-dirs.dirs first.
 */
#include "folders.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace qir::platform {
namespace {

constexpr const char* kIdentifier = "ru.qir.desktop";

std::optional<std::filesystem::path> envPath(const char* name) {
  const char* value = std::getenv(name);
  // XDG: relative paths are invalid and must be ignored.
  if (value == nullptr || *value == '\0' || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home() { return envPath("HOME"); }

std::optional<std::filesystem::path> xdgBase(const char* variable, const char* fallbackUnderHome) {
  if (auto dir = envPath(variable)) return dir;
  if (auto h = home()) return *h / fallbackUnderHome;
  return std::nullopt;
}

// Reads XDG_DOWNLOAD_DIR from user-dirs.dirs: a line XDG_DOWNLOAD_DIR="$HOME/..." or "/abs".
std::optional<std::filesystem::path> userDirsDownload() {
  auto config = xdgBase("XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string prefix = "XDG_DOWNLOAD_DIR=\"";
    // Only lines in the quoted form with a closing quote are read; the first line that yields a
    // path wins.
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // A "$HOME" prefix is replaced by the home path's text, so "$HOME/Dl" becomes "<home>/Dl".
    if (value.rfind("$HOME", 0) == 0) {
      auto h = home();
      if (!h) return std::nullopt;
      std::string rest = value.substr(5);
      if (rest.empty() || rest == "/") return std::nullopt;  // "$HOME/" means disabled
      return std::filesystem::path(h->string() + rest);
    }
    // Any other value must be absolute; a relative one is ignored and the scan goes on.
    if (!value.empty() && value[0] == '/') return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> appDataFolder() {
  auto base = xdgBase("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / kIdentifier;
}

std::optional<std::filesystem::path> appConfigFolder() {
  auto base = xdgBase("XDG_CONFIG_HOME", ".config");
  if (!base) return std::nullopt;
  return *base / kIdentifier;
}

std::optional<std::filesystem::path> downloadsFolder() {
  if (auto dir = userDirsDownload()) return dir;
  if (auto h = home()) return *h / "Downloads";
  return std::nullopt;
}

}  // namespace qir::platform
