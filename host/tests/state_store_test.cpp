/*
 * Tests StateStore, which keeps string values by key in one JSON file under the app data folder
 * and seals each value through an AES-GCM protector as an object holding a "qir-sealed" string.
 * Each test gets a fresh TempHome, so XDG_DATA_HOME points into a throwaway folder and the store's
 * folder function resolves inside it. Tests write the file by hand to supply plain, malformed,
 * duplicated or foreign-sealed content. They then check what load, save and remove return and the
 * exact bytes left on disk. The tests expect writes to go through a dotted temporary file and a
 * hook that can veto the final replacement.
 */
#include "state/state_store.h"
#include "platform/aes_gcm_protector.h"
#include "platform/folders.h"
#include "temp_home.h"
#include "test_keys.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using qir::platform::AesGcmProtector;
using qir::platform::MasterKey;
using qir::state::StateStore;
using qir::testing::keyOf;
using qir::testing::readBytes;
using qir::testing::writeBytes;
namespace fs = std::filesystem;

// Members initialise in declaration order, so `home` sets XDG_DATA_HOME before `store` exists and
// before any folder() call resolves appDataFolder.
class StateStoreTest : public ::testing::Test {
 protected:
  qir::testing::TempHome home;
  // Every byte of the key is 1. The pointer is shared so that extra stores in a test can use this
  // same protector.
  std::shared_ptr<AesGcmProtector> protector = std::make_shared<AesGcmProtector>(keyOf(1));
  StateStore store{&qir::platform::appDataFolder, protector};

  // Dereferences the optional directly; under TempHome appDataFolder yields a path, as
  // FolderFollowsXdgDataHome checks.
  fs::path folder() const { return *qir::platform::appDataFolder(); }
  fs::path file() const { return folder() / "desktop_state.json"; }

  // Writes the file by hand, as another program (or an older build) would have.
  void writeFile(const std::string& content) { writeBytes(file(), content); }

  // Throws if the file is not JSON, so use it only after a write that succeeded.
  nlohmann::json fileJson() const { return nlohmann::json::parse(readBytes(file())); }

  // What a load, a save and a removal of `key` fail with, in that order (nullopt: it succeeded).
  static std::vector<std::optional<std::string>> errorsOfEveryCommand(const std::string& key, StateStore& s) {
    // Generic lambda, so the three commands' results share it even though their value types
    // differ.
    const auto errorOf = [](const auto& result) {
      return result.ok() ? std::nullopt : std::optional<std::string>(result.error().message);
    };
    // Order matters: load sees the original bytes before save could change them, and remove sees
    // whatever save left.
    return {errorOf(s.load(key)), errorOf(s.save(key, "new")), errorOf(s.remove(key))};
  }
  std::vector<std::optional<std::string>> errorsOfEveryCommand(const std::string& key) {
    return errorsOfEveryCommand(key, store);
  }

  // Names only, in directory iteration order, so compare them after sorting or when a single entry
  // is expected.
  std::vector<fs::path> folderEntries() const {
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(folder())) entries.push_back(e.path().filename());
    return entries;
  }
};

// TempHome points XDG_DATA_HOME at root/data, and the store's folder is that plus
// "ru.qir.desktop".
TEST_F(StateStoreTest, FolderFollowsXdgDataHome) { EXPECT_EQ(folder(), home.root() / "data" / "ru.qir.desktop"); }

// A load with no file creates the folder but not the file. The first save stores only the sealed
// text, so the token never shows in the bytes, and the file mode is owner read and write only.
TEST_F(StateStoreTest, FirstLoadCreatesFolderButNoFileAndFirstSaveWritesOneSealedEntry) {
  auto loaded = store.load("session");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_FALSE(loaded.value().has_value());
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_FALSE(fs::exists(file()));

  ASSERT_TRUE(store.save("session", "secret-token").ok());
  const auto content = readBytes(file());
  EXPECT_EQ(content.find("secret-token"), std::string::npos) << content;
  const auto json = fileJson();
  ASSERT_EQ(json.size(), 1u);
  ASSERT_TRUE(json["session"].is_object());
  EXPECT_TRUE(json["session"]["qir-sealed"].is_string());
  EXPECT_EQ(store.load("session").value(), "secret-token");
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Removing a missing key still writes a file, in the compact form "{}".
TEST_F(StateStoreTest, RemovalOnFreshSystemWritesEmptyObject) {
  auto removed = store.remove("absent");
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_EQ(readBytes(file()), "{}");
}

// Empty and white-space-only contents load as an empty store, and the save that follows replaces
// them with a JSON object.
TEST_F(StateStoreTest, EmptyOrWhiteSpaceFileIsAnEmptyStore) {
  for (const std::string& content : std::vector<std::string>{"", "  \n\t\r\n ", "\xc2\xa0\xe2\x80\xa8\xe3\x80\x80\n"}) {
    SCOPED_TRACE(content);
    writeFile(content);
    auto loaded = store.load("k");
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    EXPECT_FALSE(loaded.value().has_value());
    ASSERT_TRUE(store.save("k", "v").ok());
    EXPECT_TRUE(fileJson().is_object());
    EXPECT_EQ(store.load("k").value(), "v");
  }
}

// Plain string entries, as older files hold them, load as they are. Any write, even removing a
// missing key or saving another key, reseals every entry, so "alice" and "d-1" leave the bytes but
// still load.
TEST_F(StateStoreTest, PlainEntriesAreReadAndRewrittenSealed) {
  for (const bool viaRemove : {false, true}) {
    SCOPED_TRACE(viaRemove ? "remove" : "save");
    writeFile(R"({"login":"alice","device":"d-1"})");
    EXPECT_EQ(store.load("login").value(), "alice");

    ASSERT_TRUE((viaRemove ? store.remove("nothing") : store.save("other", "x")).ok());
    const auto content = readBytes(file());
    EXPECT_EQ(content.find("alice"), std::string::npos) << content;
    EXPECT_EQ(content.find("d-1"), std::string::npos) << content;
    EXPECT_TRUE(fileJson()["login"].is_object());
    EXPECT_EQ(store.load("login").value(), "alice");
    EXPECT_EQ(store.load("device").value(), "d-1");
  }
}

// Saving "b" and removing "c" leave the sealed text of "a" byte for byte, so entries that are
// already sealed are not sealed again. The file must equal nlohmann's dump() with no indent.
TEST_F(StateStoreTest, WritesAreCompactAndKeepSealedTextUnchanged) {
  ASSERT_TRUE(store.save("a", "1").ok());
  const std::string sealedA = fileJson()["a"]["qir-sealed"];
  ASSERT_TRUE(store.save("b", "2").ok());
  ASSERT_TRUE(store.remove("c").ok());
  EXPECT_EQ(fileJson()["a"]["qir-sealed"], sealedA);

  const auto content = readBytes(file());
  EXPECT_EQ(nlohmann::json::parse(content).dump(), content) << "not the compact layout";
}

TEST_F(StateStoreTest, WrongShapesFailEveryCommandAndSaveDoesNotRepair) {
  struct Case {
    std::string content;
    std::string where;  // expected position in the message
  };
  const std::vector<Case> cases = {
      {R"({"a":1})", "line 1"},
      {"{\n  \"ok\": \"x\",\n  \"a\": 12\n}", "line 3"},
      {R"([])", "line 1"},
      {R"(["a"])", "line 1"},
      {R"("text")", "line 1"},
      {R"({"a":null})", "line 1"},
      {R"({"a":true})", "line 1"},
      {R"({"a":["x"]})", "line 1"},
      {R"({"a":{"qir-sealed":1}})", "line 1"},
      {R"({"a":{"other":"x"}})", "line 1"},
      {R"({"a":{}})", "line 1"},
      {R"({"a":{"qir-sealed":"x","more":"y"}})", "line 1"},
      {R"({"a":"b"} x)", "line 1"},
      {R"({"a":"b"}{})", "line 1"},
      {"{\"a\":\n\"b\"", "line 2"},
      {R"({"a" "b"})", "line 1"},
  };
  // For every case, non-string values, sealed objects of the wrong shape, a non-object root,
  // trailing data or a truncated document make all three commands fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    writeFile(c.content);
    const auto errors = errorsOfEveryCommand("a");
    for (const auto& error : errors) {
      ASSERT_TRUE(error.has_value());
      EXPECT_NE(error->find(c.where), std::string::npos) << *error;
      EXPECT_NE(error->find("column"), std::string::npos) << *error;
    }
    // Save reports the same parse error as load, so it parses before changing anything, and the
    // bytes stay as written.
    EXPECT_EQ(errors[1], errors[0]);
    EXPECT_EQ(readBytes(file()), c.content);
  }
}

// Bad UTF-8, whether inside a string or in surrounding white space, gives one fixed message from
// every command, and the file is not touched.
TEST_F(StateStoreTest, InvalidUtf8FailsWithFixedTextAndLeavesFile) {
  const std::vector<std::string> contents = {"{\"a\":\"\xff\"}", "{\"a\":\"\xc0\xaf\"}", "{\"a\":\"\xed\xa0\x80\"}",
                                             "  \xe2\x80"};
  for (const auto& content : contents) {
    writeFile(content);
    for (const auto& error : errorsOfEveryCommand("a")) {
      EXPECT_EQ(error, "stream did not contain valid UTF-8");
    }
    EXPECT_EQ(readBytes(file()), content);
  }
}

// Quotes, backslashes, newlines, control bytes, non-ASCII text, an empty key, an empty value and a
// value that looks like a sealed object must all survive a save and a load, with one file entry
// per key.
TEST_F(StateStoreTest, AwkwardKeysAndValuesRoundTrip) {
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"quote\"d", "say \"hi\""},
      {"back\\slash", "C:\\Users\\\\x"},
      {"lines\n\r\n", "one\ntwo\r\nthree"},
      {"ключ", "Привет, мир! Ёё"},
      {"", "value under the empty key"},
      {"empty", ""},
      {"control\x01\x1f", "tab\tbell\x07"},
      {"emoji", "\xf0\x9f\x98\x80"},
      {"looks sealed", R"({"qir-sealed":"AAAA"})"},
  };
  for (const auto& [k, v] : entries) ASSERT_TRUE(store.save(k, v).ok()) << k;

  // A new store with its own protector on the same key byte must read everything from the file,
  // not from the first store's memory.
  StateStore reopened(&qir::platform::appDataFolder, std::make_shared<AesGcmProtector>(keyOf(1)));
  for (const auto& [k, v] : entries) {
    auto loaded = reopened.load(k);
    ASSERT_TRUE(loaded.ok()) << k << ": " << loaded.error().message;
    EXPECT_EQ(loaded.value(), v) << k;
  }
  EXPECT_EQ(fileJson().size(), entries.size());
}

// When a key repeats, its last occurrence wins, whether plain or sealed, and a later rewrite keeps
// that winner.
TEST_F(StateStoreTest, LaterDuplicateKeyWins) {
  AesGcmProtector sealer(keyOf(1));
  const std::string sealed = *sealer.protect("sealed second");
  writeFile(R"({"k":"first","x":"y","k":"second"})");
  EXPECT_EQ(store.load("k").value(), "second");

  writeFile(R"({"k":"plain first","k":{"qir-sealed":")" + sealed + R"("}})");
  EXPECT_EQ(store.load("k").value(), "sealed second");
  ASSERT_TRUE(store.save("other", "o").ok());
  EXPECT_EQ(store.load("k").value(), "sealed second");
}

// Key 9 is not the store's key 1. Loading that entry fails while the others still load, and writes
// carry its sealed text through unchanged, so key 9 can still open it.
TEST_F(StateStoreTest, ValueSealedUnderAnotherKeyFailsOnlyItsOwnLoad) {
  AesGcmProtector foreign(keyOf(9));
  const std::string foreignSealed = *foreign.protect("from another account");
  writeFile(R"({"copied":{"qir-sealed":")" + foreignSealed + R"("},"mine":"plain"})");

  const auto copied = store.load("copied");
  EXPECT_FALSE(copied.ok());
  EXPECT_FALSE(copied.error().message.empty());
  EXPECT_EQ(store.load("mine").value(), "plain");

  ASSERT_TRUE(store.save("new", "n").ok());
  ASSERT_TRUE(store.remove("mine").ok());
  EXPECT_EQ(fileJson()["copied"]["qir-sealed"], foreignSealed);
  EXPECT_EQ(store.load("new").value(), "n");
  EXPECT_EQ(foreign.unprotect(fileJson()["copied"]["qir-sealed"].get<std::string>()), "from another account");
}

// A hook that returns false fails both save and remove before the replacement. The old bytes stay
// and the temporary file is removed; an empty hook restores normal writes.
TEST_F(StateStoreTest, InterruptedWriteLeavesOldContent) {
  ASSERT_TRUE(store.save("k", "old").ok());
  const auto before = readBytes(file());

  store.setBeforeReplaceHookForTesting([] { return false; });
  EXPECT_FALSE(store.save("k", "new").ok());
  EXPECT_FALSE(store.remove("k").ok());
  EXPECT_EQ(readBytes(file()), before);
  EXPECT_EQ(folderEntries(), std::vector<fs::path>{"desktop_state.json"}) << "temporary file left behind";

  store.setBeforeReplaceHookForTesting({});
  EXPECT_EQ(store.load("k").value(), "old");
}

// A half-written file whose name matches the temporary pattern is never read by load, and it does
// not stop a later save.
TEST_F(StateStoreTest, LeftoverTemporaryFileFromACrashIsIgnored) {
  ASSERT_TRUE(store.save("k", "old").ok());
  writeBytes(folder() / ".desktop_state.json.Ab12Cd", "{\"k\":\"half wri");
  EXPECT_EQ(store.load("k").value(), "old");
  ASSERT_TRUE(store.save("k", "new").ok());
  EXPECT_EQ(store.load("k").value(), "new");
}

// Only regular files named ".desktop_state.json." plus exactly six characters are deleted, and
// only by a write. Shorter or longer suffixes, other prefixes, no leading dot and a directory with
// a six-letter suffix all stay.
TEST_F(StateStoreTest, WritesClearAwayTemporaryFilesOfKilledWritesOnly) {
  ASSERT_TRUE(store.save("k", "old").ok());
  for (const char* name : {".desktop_state.json.Ab12Cd", ".desktop_state.json.zzzzzz"})
    writeBytes(folder() / name, "{");
  const std::vector<fs::path> kept = {".desktop_state.json.Ab12C", ".desktop_state.json.Ab12Cde", ".master.key.Ab12Cd",
                                      "desktop_state.json.Ab12Cd", "notes.txt"};
  for (const auto& name : kept) writeBytes(folder() / name, "keep");
  fs::create_directory(folder() / ".desktop_state.json.folder");

  ASSERT_TRUE(store.load("k").ok());
  // 5 kept files, 2 stale temporaries, the directory and the state file give 9 entries, which is
  // kept.size() + 4.
  EXPECT_EQ(folderEntries().size(), kept.size() + 4) << "a load changes nothing on disk";

  ASSERT_TRUE(store.remove("none").ok());
  auto entries = folderEntries();
  std::sort(entries.begin(), entries.end());
  std::vector<fs::path> expected = kept;
  expected.push_back(".desktop_state.json.folder");
  expected.push_back("desktop_state.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(store.load("k").value(), "old");
}

// A folder function that returns nullopt fails load and save. A regular file in the parent path
// fails every command with a non-empty message.
TEST_F(StateStoreTest, FolderProblemsFailTheCommand) {
  StateStore unknown([] { return std::optional<fs::path>(); }, protector);
  EXPECT_FALSE(unknown.load("k").ok());
  EXPECT_FALSE(unknown.save("k", "v").ok());

  // A regular file where a parent folder should be cannot be worked around, even by root.
  writeBytes(home.root() / "blocker", "x");
  StateStore blocked([&] { return std::optional<fs::path>(home.root() / "blocker" / "ru.qir.desktop"); }, protector);
  for (const auto& error : errorsOfEveryCommand("k", blocked)) {
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->empty());
  }
}

// A protector with an empty key list still loads plain entries, but save fails and the file keeps
// its bytes.
TEST_F(StateStoreTest, SaveFailsWithoutAKeyAndLeavesFile) {
  writeFile(R"({"a":"b"})");
  StateStore keyless(&qir::platform::appDataFolder,
                     std::make_shared<AesGcmProtector>([] { return std::vector<MasterKey>{}; }));
  EXPECT_EQ(keyless.load("a").value(), "b");
  EXPECT_FALSE(keyless.save("c", "d").ok());
  EXPECT_EQ(readBytes(file()), R"({"a":"b"})");
}

}  // namespace
