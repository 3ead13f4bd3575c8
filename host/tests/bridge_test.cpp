// Command bridge: per-run key, refusals, state commands through the dispatcher, HTTP replies.
#include "bridge/bridge_script.h"
#include "bridge/command_dispatcher.h"
#include "bridge/run_key.h"
#include "http/http_bridge.h"
#include "platform/data_protector.h"
#include "state/state_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace qir::bridge;
using nlohmann::json;
namespace fs = std::filesystem;

// Expected run key for every dispatcher built by the fixture; the "key prefix", "key with extra"
// and "wrong key" cases are all derived from it.
const std::string kKey = "rand0mRunKey.-:+=^!/*";  // 20 characters, like a real key
const std::string kOrigin = "qir://app";

// Z85 turns each 4 bytes into 5 characters, so 8 bytes give 10 characters; a 3-byte input is not a
// multiple of 4 and must throw instead of padding.
TEST(RunKey, Z85MatchesTheZeroMqReferenceVector) {
  const std::vector<std::uint8_t> hello{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85Encode(hello), "HelloWorld");
  const std::vector<std::uint8_t> edges{0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(z85Encode(edges), "00000%nSc0");
  const std::vector<std::uint8_t> odd{1, 2, 3};
  EXPECT_THROW(z85Encode(odd), std::invalid_argument);
}

// Each of 200 keys must be 20 characters drawn only from the 85-character Z85 alphabet; a repeated
// key would leave fewer than 200 entries in the set.
TEST(RunKey, KeysAreTwentyZ85CharactersAndNewEachTime) {
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string k = makeRunKey();
    ASSERT_EQ(k.size(), 20u) << k;
    EXPECT_EQ(k.find_first_not_of(alphabet), std::string::npos) << k;
    seen.insert(k);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// The key is placed inside a single-quoted script literal, so a quote or backslash in it could end
// or change that literal; both must be refused with invalid_argument.
TEST(BridgeScript, CarriesTheKeyAfterTheChannelLibraryAndRefusesUnsafeKeys) {
  const std::string script = buildBridgeScript("var QWebChannel = 1;", "AbC.-:+=^!/*?&<>()[]");
  // The library is wrapped in the same function as the glue: nothing of it becomes a global.
  EXPECT_EQ(script.rfind("(function () {", 0), 0u);
  // The library must be defined before the glue that reads channel.objects.qirHost.
  EXPECT_LT(script.find("var QWebChannel = 1;"), script.find("channel.objects.qirHost"));
  EXPECT_EQ(script.substr(script.size() - 6), "})();\n");
  EXPECT_NE(script.find("'AbC.-:+=^!/*?&<>()[]'"), std::string::npos);
  // No @KEY@ placeholder may be left once the key is substituted.
  EXPECT_EQ(script.find("@KEY@"), std::string::npos);
  EXPECT_THROW(buildBridgeScript("", "a'b"), std::invalid_argument);
  EXPECT_THROW(buildBridgeScript("", "a\\b"), std::invalid_argument);
}

// Reversible stand-in for the user's data protection.
class FakeProtector : public qir::platform::DataProtector {
 public:
  // Sealing just prefixes "sealed:", so a test can write sealed values by hand.
  std::optional<std::string> protect(std::string_view plain) override { return "sealed:" + std::string(plain); }
  // Text without the prefix cannot be unsealed and yields nullopt; otherwise the 7 prefix
  // characters are cut, for example "sealed:tok" gives "tok" and "not ours" gives nullopt.
  std::optional<std::string> unprotect(std::string_view sealed) override {
    if (sealed.rfind("sealed:", 0) != 0) return std::nullopt;
    return std::string(sealed.substr(7));
  }
};

// Records what the dispatcher's callback received; calls lets a test see an answer that never came
// or came twice.
struct Answer {
  int calls = 0;
  bool ok = false;
  json value;
};

// Tasks posted by the dispatcher (HTTP replies), run when the test asks.
class PostQueue {
 public:
  // Queues the task under the lock and wakes any runOne that is waiting.
  void post(std::function<void()> task) {
    std::lock_guard lock(m_);
    tasks_.push_back(std::move(task));
    cv_.notify_all();
  }
  // Waits up to timeout for a task and returns false if none came; the lock is released before the
  // task runs, so a task that posts again does not block on the same mutex.
  bool runOne(std::chrono::seconds timeout) {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, timeout, [&] { return !tasks_.empty(); })) return false;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    return true;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

// The start facts read from a state file in a folder of the test's own.
class StartFactsTest : public ::testing::Test {
 protected:
  // The folder name holds the process id and test name so tests and parallel runs never share a
  // state file; leftovers from an earlier run are removed first.
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("qir-start-facts-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // Binary mode writes the bytes as given, including the non-UTF-8 case.
  void write(const std::string& content) {
    std::ofstream(folder_ / qir::state::StateStore::kFileName, std::ios::binary) << content;
  }
  // A new store is built on each call, always pointed at this test's folder and sealing with
  // FakeProtector.
  std::shared_ptr<qir::state::StateStore> store() {
    return std::make_shared<qir::state::StateStore>([f = folder_] { return std::optional<fs::path>(f); },
                                                    std::make_shared<FakeProtector>());
  }
  fs::path folder_;
};

// The flag depends only on a session_token entry that is a text or a sealed object; the "not ours"
// case stays true because the entry is present even though it cannot be unsealed.
TEST_F(StartFactsTest, ASessionIsStoredOnlyWhenTheFileHoldsATokenEntry) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, false},                                        // no file yet
      {"", false},                                                  // empty
      {" \n\t", false},                                             // white space only
      {"{}", false},                                                // nothing stored
      {R"({"login":"anna","id_user":"7"})", false},                 // the mirrored keys alone
      {R"({"qir_windows_key":{"qir-sealed":"sealed:K"}})", false},  // a key without a session
      {R"({"session_token":"tok"})", true},                         // written by hand, plain
      {R"({"session_token":{"qir-sealed":"sealed:tok"}})", true},   // sealed
      {R"({"session_token":{"qir-sealed":"not ours"}})", true},     // sealed for someone else: not unsealed here
      {R"([])", false},                                             // corrupt: not an object
      {R"({"session_token":5})", false},                            // corrupt: not a text
      {R"({"session_token":"tok"} trailing)", false},               // corrupt: trailing data
      {"{\"session_token\":\"tok", false},                          // cut short
      {"\xff\xfe{}", false},                                        // not UTF-8
  };
  // The file is deleted first so the nullopt case finds no file, and a fresh store is made for
  // each case.
  for (const auto& [content, stored] : cases) {
    fs::remove(folder_ / qir::state::StateStore::kFileName);
    if (content) write(*content);
    auto s = store();
    EXPECT_EQ(readStartFacts(*s).sessionStored, stored) << (content ? *content : "<no file>");
  }
}

// script rebuilds the text from a new readStartFacts each time, so each read reflects the file as
// it is now; leaks returns the first stored value or seal prefix found in a text, or an empty
// string.
TEST_F(StartFactsTest, TheScriptCarriesTheFlagAndNeverAStoredValue) {
  auto s = store();
  const auto script = [&] { return buildBridgeScript("var QWebChannel = 1;", kKey, readStartFacts(*s)); };
  const auto leaks = [](const std::string& text) {
    for (const char* secret : {"tok-secret-1", "tok-secret-2", "KEY-SECRET", "sealed:", "anna"})
      if (text.find(secret) != std::string::npos) return std::string(secret);
    return std::string();
  };
  // Before anything is saved the flag must be false.
  EXPECT_NE(script().find("sessionStored: false"), std::string::npos);

  // Stored, signed out, stored again: the flag follows the file each time it is read.
  ASSERT_TRUE(s->save("session_token", "tok-secret-1").ok());
  ASSERT_TRUE(s->save("login", "anna").ok());
  ASSERT_TRUE(s->save("qir_windows_key", "KEY-SECRET").ok());
  // With a session, a login and an account key stored, only the true flag may appear, with no
  // stored value or seal prefix.
  std::string text = script();
  EXPECT_NE(text.find("sessionStored: true"), std::string::npos);
  EXPECT_EQ(text.find("sessionStored: false"), std::string::npos);
  EXPECT_EQ(leaks(text), "");

  ASSERT_TRUE(s->remove("session_token").ok());
  ASSERT_TRUE(s->remove("login").ok());
  text = script();
  EXPECT_NE(text.find("sessionStored: false"), std::string::npos);
  EXPECT_EQ(leaks(text), "");  // the account key is still stored, and still not handed over

  // A second token after sign-out must turn the flag back to true, again without leaking that
  // token.
  ASSERT_TRUE(s->save("session_token", "tok-secret-2").ok());
  text = script();
  EXPECT_NE(text.find("sessionStored: true"), std::string::npos);
  EXPECT_EQ(leaks(text), "");
  EXPECT_EQ(text.find("@SESSION_STORED@"), std::string::npos);
}

class Dispatcher : public ::testing::Test {
 protected:
  // The folder is cleared but not created here; tests that expect no state file rely on no command
  // having written one.
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("qir-bridge-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    store_ = std::make_shared<qir::state::StateStore>([f = folder_] { return std::optional<fs::path>(f); },
                                                      std::make_shared<FakeProtector>());
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Builds a dispatcher with this fixture's store and queue; http_ stays null unless a test sets
  // it before calling make, and the four window callbacks only count their calls.
  std::unique_ptr<CommandDispatcher> make(std::set<std::string> permissions = CommandDispatcher::defaultPermissions()) {
    Services s;
    s.state = store_;
    s.http = http_;
    s.window = {[this] { ++shown_; }, [this] { ++unminimized_; }, [this] { ++focused_; }, [this] { ++pasted_; }};
    // Posted tasks only go into queue_, so they run just when a test calls runOne.
    s.post = [this](std::function<void()> t) { queue_.post(std::move(t)); };
    return std::make_unique<CommandDispatcher>(kKey, kOrigin, std::move(permissions), std::move(s));
  }

  static Answer run(CommandDispatcher& d, const std::string& command, const json& args, const std::string& key = kKey,
                    const std::string& origin = kOrigin) {
    return runRaw(d, command, args.dump(), key, origin);
  }
  // The callback fills a local Answer, so only answers given during dispatch itself are seen; a
  // reply sent through a posted task would leave calls at 0.
  static Answer runRaw(CommandDispatcher& d, const std::string& command, const std::string& argsJson,
                       const std::string& key = kKey, const std::string& origin = kOrigin) {
    Answer a;
    d.dispatch(Message{origin, key, command, argsJson}, [&a](bool ok, json v) {
      ++a.calls;
      a.ok = ok;
      a.value = std::move(v);
    });
    return a;
  }

  fs::path stateFile() const { return folder_ / "desktop_state.json"; }

  fs::path folder_;
  std::shared_ptr<qir::state::StateStore> store_;
  std::shared_ptr<qir::http::HttpBridge> http_;
  PostQueue queue_;
  int shown_ = 0, unminimized_ = 0, focused_ = 0, pasted_ = 0;
};

// Two commands are removed from the permitted set so the table can check the "not allowed" refusal
// for a state command and for a window command.
TEST_F(Dispatcher, RefusesWithAnErrorTextAndLeavesTheStoreUntouched) {
  auto permitted = CommandDispatcher::defaultPermissions();
  permitted.erase("save_state_entry");
  permitted.erase("window_show");
  auto d = make(permitted);
  const json saveArgs = {{"key", "login"}, {"value", "anna"}};
  std::string wrongKey = kKey;
  // Changes only the last character, so the wrong key has the same length as the right one: kKey
  // ends in '*', which becomes 'x'; a key already ending in 'x' would become 'y'.
  wrongKey.back() = wrongKey.back() == 'x' ? 'y' : 'x';

  // mentions lists words that must all appear in the refusal text, such as the argument name or
  // the rejected origin.
  const struct {
    const char* name;
    std::string origin, key, command, argsJson;
    std::vector<std::string> mentions;
  } cases[] = {
      {"wrong key", kOrigin, wrongKey, "remove_state_entry", R"({"key":"login"})", {"key", "remove_state_entry"}},
      {"empty key", kOrigin, "", "load_state_entry", R"({"key":"login"})", {"key"}},
      {"key prefix", kOrigin, kKey.substr(0, 10), "load_state_entry", R"({"key":"login"})", {"key"}},
      {"key with extra", kOrigin, kKey + "0", "load_state_entry", R"({"key":"login"})", {"key"}},
      {"other origin",
       "https://evil.example",
       kKey,
       "remove_state_entry",
       R"({"key":"login"})",
       {"https://evil.example"}},
      {"other app host", "qir://other", kKey, "remove_state_entry", R"({"key":"login"})", {"qir://other"}},
      {"no origin", "", kKey, "remove_state_entry", R"({"key":"login"})", {"origin"}},
      {"unknown", kOrigin, kKey, "delete_everything", "{}", {"unknown", "delete_everything"}},
      {"case differs", kOrigin, kKey, "Remove_State_Entry", R"({"key":"login"})", {"unknown"}},
      {"not permitted", kOrigin, kKey, "save_state_entry", saveArgs.dump(), {"not allowed", "save_state_entry"}},
      {"window not permitted", kOrigin, kKey, "window_show", "{}", {"not allowed", "window_show"}},
      {"missing key", kOrigin, kKey, "remove_state_entry", "{}", {"`key`", "remove_state_entry"}},
      {"number key", kOrigin, kKey, "remove_state_entry", R"({"key":7})", {"`key`", "remove_state_entry", "text"}},
      {"null key", kOrigin, kKey, "load_state_entry", R"({"key":null})", {"`key`", "load_state_entry"}},
      {"array args", kOrigin, kKey, "remove_state_entry", R"(["login"])", {"remove_state_entry", "object"}},
      {"broken json", kOrigin, kKey, "remove_state_entry", R"({"key":)", {"remove_state_entry", "JSON"}},
  };
  // Every case must be answered exactly once, with ok false and a text that holds each mention.
  for (const auto& c : cases) {
    const Answer a = runRaw(*d, c.command, c.argsJson, c.key, c.origin);
    EXPECT_EQ(a.calls, 1) << c.name;
    EXPECT_FALSE(a.ok) << c.name;
    ASSERT_TRUE(a.value.is_string()) << c.name;
    for (const auto& word : c.mentions)
      EXPECT_NE(a.value.get<std::string>().find(word), std::string::npos) << c.name << ": " << a.value;
  }
  // window_show was refused, so the show callback never ran.
  EXPECT_EQ(shown_, 0);
  // remove_state_entry writes the file whenever it runs; none of them ran.
  EXPECT_FALSE(fs::exists(stateFile()));
}

// The value argument is missing, a number, null and an array in turn; each must be refused with a
// text naming `value` and the command.
TEST_F(Dispatcher, SaveNamesTheMissingOrWrongValueArgument) {
  auto d = make();
  for (const json& args : {json{{"key", "k"}}, json{{"key", "k"}, {"value", 5}}, json{{"key", "k"}, {"value", nullptr}},
                           json{{"key", "k"}, {"value", json::array({"v"})}}}) {
    const Answer a = run(*d, "save_state_entry", args);
    EXPECT_FALSE(a.ok) << args;
    const std::string text = a.value.get<std::string>();
    EXPECT_NE(text.find("`value`"), std::string::npos) << text;
    EXPECT_NE(text.find("save_state_entry"), std::string::npos) << text;
  }
  EXPECT_FALSE(fs::exists(stateFile()));
}

// Loading a key that was never saved succeeds with a null value rather than an error.
TEST_F(Dispatcher, StateCommandsRoundTripThroughTheStore) {
  auto d = make();
  Answer a = run(*d, "load_state_entry", {{"key", "session"}});
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());

  // Quotes, backslashes, a newline and non-ASCII text must all survive the save and load
  // unchanged.
  const std::string value = "{\"token\":\"t\\\"\\\\\"}\nСессия";
  a = run(*d, "save_state_entry", {{"key", "session"}, {"value", value}});
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_TRUE(a.value.is_null());
  EXPECT_TRUE(fs::exists(stateFile()));

  a = run(*d, "load_state_entry", {{"key", "session"}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, value);

  a = run(*d, "save_state_entry", {{"key", ""}, {"value", ""}});  // empty key and value are texts too
  EXPECT_TRUE(a.ok) << a.value;
  a = run(*d, "load_state_entry", {{"key", ""}});
  EXPECT_EQ(a.value, "");

  // After removal the entry loads as null again, as it did before the first save.
  a = run(*d, "remove_state_entry", {{"key", "session"}});
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(run(*d, "load_state_entry", {{"key", "session"}}).value.is_null());
}

// A state file holding a JSON array instead of an object makes the save fail; the failure must
// arrive as a non-empty error text, not as an exception.
TEST_F(Dispatcher, StoreFailuresComeBackAsErrorTexts) {
  fs::create_directories(folder_);
  std::ofstream(stateFile()) << "[1,2]";
  auto d = make();
  const Answer a = run(*d, "save_state_entry", {{"key", "k"}, {"value", "v"}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value.is_string());
  EXPECT_FALSE(a.value.get<std::string>().empty());
}

TEST_F(Dispatcher, MetadataAndWindowCommands) {
  auto d = make();
  Answer a = run(*d, "app_metadata", json::object());
  ASSERT_TRUE(a.ok);
  // QIR_VERSION is the build's version macro, so this stays right whatever version is built.
  EXPECT_EQ(a.value, (json{{"name", "QIR Desktop"}, {"version", QIR_VERSION}, {"identifier", "ru.qir.desktop"}}));

  // No arguments at all is fine for commands that take none.
  for (const char* c : {"window_show", "window_unminimize", "window_set_focus", "edit_paste"}) {
    // An empty argument text, not even "{}", is accepted by these four commands, and each callback
    // runs once.
    a = runRaw(*d, c, "");
    EXPECT_TRUE(a.ok) << c;
    EXPECT_TRUE(a.value.is_null()) << c;
  }
  EXPECT_EQ(shown_, 1);
  EXPECT_EQ(unminimized_, 1);
  EXPECT_EQ(focused_, 1);
  EXPECT_EQ(pasted_, 1);
}

// The bridge's configured origin is https, while the request uses plain http, so it must be
// refused.
TEST_F(Dispatcher, HttpRepliesArriveOnlyThroughThePostedTask) {
  http_ = std::make_shared<qir::http::HttpBridge>("https://localhost:3010");
  auto d = make();

  auto call = [&](const std::string& command, const json& args) {
    Answer out;
    d->dispatch(Message{kOrigin, kKey, command, args.dump()}, [&out](bool ok, json v) {
      ++out.calls;
      out.ok = ok;
      out.value = std::move(v);
    });
    // An answer given during dispatch itself means the reply skipped the posted task.
    EXPECT_EQ(out.calls, 0) << command << ": answered without going through a posted task";
    // Runs posted tasks until the answer arrives or no task shows up within 10 seconds.
    while (out.calls == 0 && queue_.runOne(std::chrono::seconds(10))) {
    }
    EXPECT_EQ(out.calls, 1) << command;
    return out;
  };

  const std::string url = "http://localhost:3010/api/health";  // plain http: off the allow-list
  const json request = {{"method", "GET"}, {"url", url}, {"headers", json::array()}, {"data", nullptr}};
  Answer a = call("http_open", {{"request", request}});
  // The refusal may come from http_open or, failing that, from http_send with the returned id;
  // either way the final text must match exactly.
  if (a.ok) a = call("http_send", {{"id", a.value}});  // refused at send time at the latest
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "url not allowed on the configured scope: " + url);
}

// Body parts reach the HTTP bridge like its other commands, and only where the permission set allows.
TEST_F(Dispatcher, BodyPartsGoToTheHttpBridgeOnlyWhenPermitted) {
  http_ = std::make_shared<qir::http::HttpBridge>("https://localhost:3010");
  // No request with id 77 was opened, so a permitted call reaches the bridge and is refused there.
  const json args = {{"id", 77}, {"offset", 0}, {"data_base64", "AAEC"}};
  auto answer = [&](CommandDispatcher& d) {
    Answer out;
    d.dispatch(Message{kOrigin, kKey, "http_append_body", args.dump()}, [&out](bool ok, json v) {
      ++out.calls;
      out.ok = ok;
      out.value = std::move(v);
    });
    while (out.calls == 0 && queue_.runOne(std::chrono::seconds(10))) {
    }
    return out;
  };
  auto permitted = make();
  Answer a = answer(*permitted);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "no open request with id 77");

  auto permissions = CommandDispatcher::defaultPermissions();
  // erase returning 1 confirms the command was in the default set before it is removed.
  ASSERT_EQ(permissions.erase("http_append_body"), 1u);
  auto refused = make(permissions);
  a = answer(*refused);
  EXPECT_FALSE(a.ok);
  // Without permission the dispatcher refuses before the bridge is reached, with a text naming the
  // command and the window.
  EXPECT_EQ(a.value, "command http_append_body is not allowed in window main");
}

}  // namespace
