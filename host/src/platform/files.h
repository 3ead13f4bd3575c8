#pragma once

#include "common/result.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace qir::platform {

// A file descriptor closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);
  // Closes now and reports a failure of close() itself (a delayed write error on some systems).
  Result<void> close();

 private:
  int fd_ = -1;
};

// "<the system's text> (os error N)".
Error osError(int code);

// Writes every byte, retrying short writes and interruptions.
Result<void> writeAll(int fd, std::string_view data);

// The whole content of a regular file.
Result<std::string> readWholeFile(const std::filesystem::path& file);

// Flushes a folder's entries (a rename or a new name in it) to disk; best effort.
void syncFolder(const std::filesystem::path& folder);

struct AtomicWriteOptions {
  mode_t mode = 0600;
  // true: the new file replaces an existing one (rename). false: the write fails with code
  // EEXIST when a file of that name exists, and what is there is kept (link).
  bool replace = true;
  // Test seam: runs once the new content is on disk in the temporary file, before it takes the
  // file's name; false abandons the write as a crash at that point would.
  std::function<bool()> beforeReplace;
};

// Gives `file` exactly `data` or leaves it as it was: a temporary file in the same folder is
// written, flushed, then renamed (or linked) into place, and the folder flushed.
Result<void> writeFileAtomically(const std::filesystem::path& file, std::string_view data,
                                 const AtomicWriteOptions& options = {});

// Removes the temporary files writeFileAtomically() left beside `file` when the process died
// between creating one and renaming it into place. Only regular files with exactly the temporary
// name pattern are touched; best effort.
void removeAbandonedTemporaries(const std::filesystem::path& file);

}  // namespace qir::platform
