#include "master_key.h"

#include "folders.h"

namespace qir::platform {

std::optional<MasterKey> loadOrCreateKeyFile(const std::filesystem::path&) { return std::nullopt; }
std::optional<MasterKey> userMasterKey() { return std::nullopt; }

std::shared_ptr<DataProtector> makeUserDataProtector() {
    return std::make_shared<AesGcmProtector>(&userMasterKey);
}

}  // namespace qir::platform
