/*
 * Gives each test its own temporary folder, set as the XDG data and config homes through setenv
 * and removed with its contents on destruction. The helpers move raw bytes with no text
 * translation.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qir::testing {

// A throwaway folder that stands in for the user's XDG data and config homes.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qir-home-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place and creates the folder for the owner only.
    root_ = ::mkdtemp(pattern.data());
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  // Errors are swallowed so that the destructor cannot throw.
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

inline std::string readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Creates the parent folders first, so a test can write into a folder the store has not made yet.
// Existing content is truncated.
inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace qir::testing
