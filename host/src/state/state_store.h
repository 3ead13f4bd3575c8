#pragma once

#include "common/result.h"
#include "platform/data_protector.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qir::state {

// Key/value store in <folder>/desktop_state.json. Every command reads the file afresh; changes
// rewrite it whole and atomically, with every value sealed by the protector.
class StateStore {
 public:
  StateStore(std::function<std::optional<std::filesystem::path>()> folder,
             std::shared_ptr<platform::DataProtector> protector);

  // The entry's value; nullopt when there is no entry under the key (JSON null).
  Result<std::optional<std::string>> load(const std::string& key);
  Result<void> save(const std::string& key, const std::string& value);
  Result<void> remove(const std::string& key);
  // Whether the file holds an entry under the key, read without unsealing it (no data protection
  // key is asked for); an empty or missing file holds none.
  Result<bool> holds(const std::string& key);

  // Test seam: called after the new content is on disk in the temporary file and before it
  // replaces the old file; returning false aborts the write as a crash at that point would.
  void setBeforeReplaceHookForTesting(std::function<bool()> hook);

  static constexpr const char* kFileName = "desktop_state.json";

 private:
  std::function<std::optional<std::filesystem::path>()> folder_;
  std::shared_ptr<platform::DataProtector> protector_;
  std::function<bool()> beforeReplace_;
};

}  // namespace qir::state
