#include "state_store.h"

namespace qir::state {

StateStore::StateStore(std::function<std::optional<std::filesystem::path>()> folder,
                       std::shared_ptr<platform::DataProtector> protector)
    : folder_(std::move(folder)), protector_(std::move(protector)) {}

Result StateStore::load(const std::string&) { return {false, std::nullopt, "not implemented"}; }
Result StateStore::save(const std::string&, const std::string&) { return {false, std::nullopt, "not implemented"}; }
Result StateStore::remove(const std::string&) { return {false, std::nullopt, "not implemented"}; }

void StateStore::setBeforeReplaceHookForTesting(std::function<bool()> hook) { beforeReplace_ = std::move(hook); }

}  // namespace qir::state
