#pragma once

#include "data_protector.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace qir::platform {

using MasterKey = std::array<std::uint8_t, 32>;

// Sealed form: base64(version byte 1 | 12-byte random nonce | ciphertext | 16-byte GCM tag), the
// version byte authenticated as associated data.
// The key source is asked on first use and again on every later call until it gives keys, which
// are then kept. The first key seals; every key is tried to unseal (a user may hold an older key
// too). While there are no keys every call fails.
class AesGcmProtector final : public DataProtector {
 public:
  explicit AesGcmProtector(std::function<std::vector<MasterKey>()> keySource);
  explicit AesGcmProtector(const MasterKey& key);
  std::optional<std::string> protect(std::string_view plain) override;
  std::optional<std::string> unprotect(std::string_view sealed) override;

 private:
  const std::vector<MasterKey>& keys();
  static std::optional<std::string> openWith(const MasterKey& key, const std::vector<std::uint8_t>& sealed);

  std::function<std::vector<MasterKey>()> keySource_;
  std::vector<MasterKey> keys_;
};

}  // namespace qir::platform
