#pragma once

#include "common/result.h"

#include <QLocalServer>
#include <QLockFile>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>

namespace qir::app {

// One running copy per data folder (so per user): the first copy holds a lock and listens on a
// local socket; a later copy asks it to come forward and ends. The lock and the socket live in
// the user's runtime folder ($XDG_RUNTIME_DIR), named after the data folder, else in the data
// folder itself. A lock left by a copy that was killed is taken over.
class SingleInstance {
 public:
  enum class Role { First, Another };

  // Takes the lock, or finds the copy that holds it. `dataFolder` is the copy's data folder.
  static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& dataFolder);

  Role role() const { return role_; }
  // Another copy: asks the first one to bring its window forward; false when it did not answer.
  bool wakeFirst(int timeoutMs = 10000);
  // The first copy: calls `wake` on the main thread whenever another copy starts.
  Result<void> listen(std::function<void()> wake);

 private:
  SingleInstance(Role role, QString socketPath, std::unique_ptr<QLockFile> lock);

  Role role_;
  QString socketPath_;
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace qir::app
