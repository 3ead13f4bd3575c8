// The real executable: how it ends when it cannot run.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct Ended {
  int status = -1;
  std::string output;
};

// Runs the host with an empty environment plus `env`, stdout and stderr captured together.
Ended runHost(const std::string& env) {
  const std::string home = (std::filesystem::temp_directory_path() / "qir-process-home").string();
  const std::string command =
      "/usr/bin/env -i PATH=/usr/bin:/bin HOME='" + home + "' " + env + " '" + QIR_DESKTOP_EXE + "' 2>&1";
  Ended ended;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return ended;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) ended.output += buffer.data();
  ended.status = ::pclose(pipe);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return ended;
}

TEST(Process, WithoutADisplayItReportsTheCauseAndExitsWithFailure) {
  // No display to open a window on: the window system cannot be reached.
  const Ended ended = runHost("QT_QPA_PLATFORM=xcb");
  ASSERT_TRUE(WIFEXITED(ended.status)) << "ended by a signal instead of exiting; output:\n" << ended.output;
  EXPECT_NE(WEXITSTATUS(ended.status), 0);
  const std::string prefix = "error while running kesta application: ";
  const auto at = ended.output.find(prefix);
  ASSERT_NE(at, std::string::npos) << ended.output;
  // The cause follows on the same line.
  const std::string cause = ended.output.substr(at + prefix.size(), ended.output.find('\n', at) - at - prefix.size());
  EXPECT_NE(cause.find("platform plugin"), std::string::npos) << ended.output;
}

}  // namespace
