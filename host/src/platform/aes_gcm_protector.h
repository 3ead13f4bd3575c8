#pragma once

#include "data_protector.h"

#include <array>
#include <cstdint>
#include <functional>

namespace qir::platform {

using MasterKey = std::array<std::uint8_t, 32>;

// Sealed form: base64(version byte 1 | 12-byte random nonce | ciphertext | 16-byte GCM tag).
// The key source runs once, on first use; nullopt from it makes every call fail.
class AesGcmProtector final : public DataProtector {
public:
    explicit AesGcmProtector(std::function<std::optional<MasterKey>()> keySource);
    std::optional<std::string> protect(std::string_view plain) override;
    std::optional<std::string> unprotect(std::string_view sealed) override;

private:
    const std::optional<MasterKey>& key();

    std::function<std::optional<MasterKey>()> keySource_;
    bool fetched_ = false;
    std::optional<MasterKey> key_;
};

}  // namespace qir::platform
