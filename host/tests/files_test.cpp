// File helpers of the platform layer: whole-file reads and atomic writes.
#include "platform/files.h"
#include "temp_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using qir::platform::readWholeFile;
using qir::platform::writeFileAtomically;
using qir::testing::readBytes;
using qir::testing::writeBytes;

// Counts the folder's entries, so a leftover temporary file from an atomic write would show up as
// an extra entry.
std::size_t entriesIn(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The length-taking string constructor keeps the embedded NUL, so all 9 bytes must be written;
// with no options given the file gets mode 0600.
TEST(Files, AtomicWriteReplacesWithTheGivenModeAndLeavesNoTemporaryFile) {
  qir::testing::TempHome home;
  const fs::path file = home.root() / "f";
  writeBytes(file, "old");
  ASSERT_TRUE(writeFileAtomically(file, std::string("new\0bytes", 9)).ok());
  EXPECT_EQ(readBytes(file), std::string("new\0bytes", 9));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entriesIn(home.root()), 1u);
}

// With replace false an existing file is kept: the second write fails with EEXIST and leaves
// "first" in place.
TEST(Files, AtomicWriteWithoutReplaceKeepsWhatIsThere) {
  qir::testing::TempHome home;
  const fs::path file = home.root() / "f";
  ASSERT_TRUE(writeFileAtomically(file, "first", {.mode = 0600, .replace = false, .beforeReplace = {}}).ok());
  const auto second = writeFileAtomically(file, "second", {.mode = 0600, .replace = false, .beforeReplace = {}});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code, EEXIST);
  EXPECT_EQ(readBytes(file), "first");
  EXPECT_EQ(entriesIn(home.root()), 1u);
}

// beforeReplace returning false abandons the write: the old content stays and no temporary file is
// left behind.
TEST(Files, AnAbandonedWriteLeavesTheOldContent) {
  qir::testing::TempHome home;
  const fs::path file = home.root() / "f";
  writeBytes(file, "old");
  const auto r =
      writeFileAtomically(file, "new", {.mode = 0600, .replace = true, .beforeReplace = [] { return false; }});
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(readBytes(file), "old");
  EXPECT_EQ(entriesIn(home.root()), 1u);
}

// Errors keep the errno value, and ENOENT's message carries "(os error 2)".
TEST(Files, FailuresCarryTheSystemErrorNumberAndText) {
  qir::testing::TempHome home;
  const auto missing = readWholeFile(home.root() / "absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_NE(missing.error().message.find("(os error 2)"), std::string::npos) << missing.error().message;

  const auto noFolder = writeFileAtomically(home.root() / "absent" / "f", "x");
  ASSERT_FALSE(noFolder.ok());
  EXPECT_EQ(noFolder.error().code, ENOENT);

  // A 200000-byte file must come back whole and unchanged.
  writeBytes(home.root() / "present", std::string(200000, 'z'));
  EXPECT_EQ(readWholeFile(home.root() / "present").value(), std::string(200000, 'z'));
}

}  // namespace
