#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qir::platform {

// Seals values at rest for the current user.
class DataProtector {
 public:
  virtual ~DataProtector() = default;
  // Sealed text (base64, JSON-safe), nullopt when no key is available.
  virtual std::optional<std::string> protect(std::string_view plain) = 0;
  // nullopt when the text was not sealed under this user's key or was altered.
  virtual std::optional<std::string> unprotect(std::string_view sealed) = 0;
};

// AES-256-GCM under a per-user master key: held by the keychain (Secret Service, service
// "ru.qir.desktop") when one is reachable, else in a key file readable by the user only
// (appConfigFolder()/master.key). The key is fetched on first use (and on later uses while that
// fails) and kept for the protector's life.
std::shared_ptr<DataProtector> makeUserDataProtector();

}  // namespace qir::platform
