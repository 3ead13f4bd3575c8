#pragma once

#include <filesystem>
#include <optional>

namespace qir::platform {

// Per-user application-data folder + "ru.qir.desktop" ($XDG_DATA_HOME or ~/.local/share on Linux); not created.
std::optional<std::filesystem::path> appDataFolder();

// XDG download dir, else ~/Downloads; not created.
std::optional<std::filesystem::path> downloadsFolder();

// Per-user configuration folder + "ru.qir.desktop" ($XDG_CONFIG_HOME or ~/.config); not created.
// Holds the master key file when no keychain is reachable.
std::optional<std::filesystem::path> appConfigFolder();

}  // namespace qir::platform
