/*
 * Tests where the app's data, config and downloads folders are looked up, using the temporary home
 * and scoped environment variables. The data and config folders come from the XDG variables, with
 * HOME as the fallback; a relative XDG value is ignored, and with no HOME the data folder is
 * absent. The downloads folder comes from XDG_DOWNLOAD_DIR in user-dirs.dirs, otherwise
 * HOME/Downloads. Looking a folder up must not create it.
 */
#include "platform/folders.h"
#include "scoped_env.h"
#include "temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using qir::testing::ScopedEnv;

TEST(Folders, DataAndConfigFollowXdgThenHome) {
  qir::testing::TempHome home;
  const std::string h = (home.root() / "home").string();
  ScopedEnv homeVar("HOME", h.c_str());
  EXPECT_EQ(qir::platform::appDataFolder(), home.root() / "data" / "ru.qir.desktop");
  EXPECT_EQ(qir::platform::appConfigFolder(), home.root() / "config" / "ru.qir.desktop");
  {
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    // A relative XDG_CONFIG_HOME is not used, so config falls back to HOME/.config just as unset
    // data falls back to HOME/.local/share.
    ScopedEnv config("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(qir::platform::appDataFolder(), fs::path(h) / ".local/share/ru.qir.desktop");
    EXPECT_EQ(qir::platform::appConfigFolder(), fs::path(h) / ".config/ru.qir.desktop");
    // With neither HOME nor XDG_DATA_HOME set there is no data folder at all.
    ScopedEnv noHome("HOME", nullptr);
    EXPECT_FALSE(qir::platform::appDataFolder().has_value());
  }
  // The inner scopes have restored the environment here, and the lookup must not have created the
  // folder.
  EXPECT_FALSE(fs::exists(*qir::platform::appDataFolder())) << "must not be created";
}

TEST(Folders, DownloadsFromUserDirsElseHomeDownloads) {
  qir::testing::TempHome home;
  const std::string h = (home.root() / "home").string();
  ScopedEnv homeVar("HOME", h.c_str());
  const fs::path userDirs = home.root() / "config" / "user-dirs.dirs";
  struct Case {
    std::string content;
    fs::path expected;
  };
  // An empty file falls back to HOME/Downloads, $HOME is expanded, an absolute path is kept, and
  // "$HOME/" naming the home itself also falls back to HOME/Downloads.
  const std::vector<Case> cases = {
      {"", fs::path(h) / "Downloads"},
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n", fs::path(h + "/Загрузки")},
      {"XDG_DOWNLOAD_DIR=\"/srv/dl\"\n", fs::path("/srv/dl")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", fs::path(h) / "Downloads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    qir::testing::writeBytes(userDirs, c.content);
    EXPECT_EQ(qir::platform::downloadsFolder(), c.expected);
  }
}

}  // namespace
