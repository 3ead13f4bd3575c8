/*
 * POSIX file helpers built on an owning descriptor type. UniqueFd closes its descriptor on
 * destruction or move-assignment, and its close() reports a failing close. writeFileAtomically()
 * writes a mkstemp temporary named ".<name>.XXXXXX" beside the target, flushes and closes it, then
 * renames or links it into place and flushes the folder. removeAbandonedTemporaries() deletes
 * leftovers that match that same name pattern.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace qir::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Self-move does nothing; otherwise the old descriptor is closed and the other's is taken over.
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<void> UniqueFd::close() {
  const int fd = release();
  // The descriptor is released first, so it is never closed twice; EINTR from close() is not
  // reported as a failure.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return osError(errno);
  return {};
}

Error osError(int code) {
  return Error{std::system_category().message(code) + " (os error " + std::to_string(code) + ")", code};
}

Result<void> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osError(errno);
    // A zero-byte write with bytes still pending would loop forever, so it is reported as EIO.
    if (n == 0) return osError(EIO);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> readWholeFile(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return osError(errno);
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osError(errno);
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

void syncFolder(const std::filesystem::path& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

namespace {
constexpr std::size_t kTemporarySuffix = 6;  // mkstemp's "XXXXXX"

std::string temporaryPrefix(const std::filesystem::path& file) { return "." + file.filename().string() + "."; }
}  // namespace

void removeAbandonedTemporaries(const std::filesystem::path& file) {
  const std::string prefix = temporaryPrefix(file);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A match is the prefix plus exactly six characters: for "data.json" that is a 17-character
    // name such as ".data.json.ab12CD".
    if (name.size() != prefix.size() + kTemporarySuffix || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::error_code status;
    // symlink_status does not follow links, so a symlink or folder with a matching name is
    // skipped.
    if (std::filesystem::symlink_status(it->path(), status).type() != std::filesystem::file_type::regular) continue;
    ::unlink(it->path().c_str());
  }
}

Result<void> writeFileAtomically(const std::filesystem::path& file, std::string_view data,
                                 const AtomicWriteOptions& options) {
  const std::filesystem::path folder = file.parent_path();
  std::string temporary = (folder / (temporaryPrefix(file) + "XXXXXX")).string();
  UniqueFd fd(::mkstemp(temporary.data()));
  if (!fd.valid()) return osError(errno);

  // The mode is set on the descriptor before any byte is written.
  Result<void> written = ::fchmod(fd.get(), options.mode) == 0 ? writeAll(fd.get(), data) : osError(errno);
  if (written.ok() && ::fsync(fd.get()) != 0) written = osError(errno);
  // The first failure is kept; a close error counts only when every earlier step succeeded.
  if (auto closed = fd.close(); written.ok() && !closed.ok()) written = closed;
  if (written.ok() && options.beforeReplace && !options.beforeReplace()) written = osError(ECANCELED);
  if (written.ok()) {
    // link() gives the name only when it is free; rename() replaces what is there.
    const int placed =
        options.replace ? ::rename(temporary.c_str(), file.c_str()) : ::link(temporary.c_str(), file.c_str());
    if (placed != 0) written = osError(errno);
  }
  // After a rename the temporary name no longer exists. After link() or any failure it still does
  // and is removed, so with replace false the target keeps the only name.
  if (!written.ok() || !options.replace) ::unlink(temporary.c_str());
  // The folder is flushed only on success, so that the new name reaches disk.
  if (written.ok()) syncFolder(folder);
  return written;
}

}  // namespace qir::platform
