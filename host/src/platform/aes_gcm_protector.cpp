#include "aes_gcm_protector.h"

namespace qir::platform {

AesGcmProtector::AesGcmProtector(std::function<std::optional<MasterKey>()> keySource)
    : keySource_(std::move(keySource)) {}

const std::optional<MasterKey>& AesGcmProtector::key() {
    if (!fetched_) {
        key_ = keySource_();
        fetched_ = true;
    }
    return key_;
}

std::optional<std::string> AesGcmProtector::protect(std::string_view) { return std::nullopt; }
std::optional<std::string> AesGcmProtector::unprotect(std::string_view) { return std::nullopt; }

}  // namespace qir::platform
