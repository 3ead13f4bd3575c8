/*
 * Checks and runs each command the page sends. dispatch applies its checks in a fixed order:
 * origin, then key, then known name, then the window's permissions. Only after that does it parse
 * the arguments, so a refused message never has its JSON read. The command then goes to the state
 * store, the HTTP bridge or a window operation, chosen by which of three fixed sets holds its
 * name; knownCommands is their union. Every path calls respond once, the HTTP ones later through
 * Services::post.
 */
#include "bridge/command_dispatcher.h"

#include "bridge/identity.h"
#include "http/http_bridge.h"
#include "state/state_store.h"

#include <optional>
#include <utility>

namespace qir::bridge {

namespace {

using nlohmann::json;

// Each set picks a service in dispatch; a name added to any of them is known and, by default,
// permitted.
const std::set<std::string> kStateCommands{"load_state_entry", "save_state_entry", "remove_state_entry"};
const std::set<std::string> kHttpCommands{"http_open",      "http_append_body", "http_send",
                                          "http_read_body", "http_cancel",      "http_cancel_body"};
const std::set<std::string> kHostCommands{"window_show", "window_unminimize", "window_set_focus", "app_metadata",
                                          "edit_paste"};

// Compares without an early exit, so the time taken does not tell how much of a key matched.
bool sameKey(const std::string& given, const std::string& expected) {
  // An empty expected key matches nothing, so a dispatcher built without a key refuses every
  // command; only a length mismatch returns early.
  if (expected.empty() || given.size() != expected.size()) return false;
  unsigned char diff = 0;
  // Every differing bit survives the OR, so diff stays 0 only when all bytes match.
  for (size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

// The named text argument, or the refusal naming it and the command.
Result<std::string> textArgument(const json& args, const std::string& name, const std::string& command) {
  const auto it = args.find(name);
  if (it == args.end()) return fail("command " + command + " missing required argument `" + name + "`");
  if (!it->is_string()) {
    return fail("invalid argument `" + name + "` for command " + command + ": expected a text, got " +
                std::string(it->type_name()));
  }
  return it->get<std::string>();
}

// A stored value is answered as a JSON string and an absent one as JSON null; both are successes.
void replyState(const Result<std::optional<std::string>>& r, const Respond& respond) {
  if (!r) return respond(false, r.error().message);
  respond(true, *r ? json(**r) : json(nullptr));
}

void replyState(const Result<void>& r, const Respond& respond) {
  if (!r) return respond(false, r.error().message);
  respond(true, nullptr);
}

}  // namespace

const std::set<std::string>& CommandDispatcher::knownCommands() {
  // Built once on the first call; C++ runs a function-local static's initialiser only once, even
  // across threads.
  static const std::set<std::string> all = [] {
    std::set<std::string> s = kStateCommands;
    s.insert(kHttpCommands.begin(), kHttpCommands.end());
    s.insert(kHostCommands.begin(), kHostCommands.end());
    return s;
  }();
  return all;
}

std::set<std::string> CommandDispatcher::defaultPermissions() { return knownCommands(); }

CommandDispatcher::CommandDispatcher(std::string key, std::string appOrigin, std::set<std::string> permissions,
                                     Services services)
    : key_(std::move(key)),
      appOrigin_(std::move(appOrigin)),
      permissions_(std::move(permissions)),
      services_(std::move(services)) {}

void CommandDispatcher::dispatch(const Message& m, Respond respond) {
  if (m.origin != appOrigin_)
    return respond(false, "command " + m.command + " refused: message from origin " +
                              (m.origin.empty() ? std::string("(none)") : m.origin) + ", only " + appOrigin_ +
                              " may invoke commands");
  if (!sameKey(m.key, key_)) return respond(false, "command " + m.command + " refused: invalid command key");
  if (!knownCommands().contains(m.command)) return respond(false, "unknown command " + m.command);
  if (!permissions_.contains(m.command))
    return respond(false, "command " + m.command + " is not allowed in window " + std::string(kWindowLabel));

  json args;
  // Empty argument text leaves args null, and the JSON text null parses to the same value: both
  // become {}. An array or a number is refused below.
  if (!m.argsJson.empty()) {
    args = json::parse(m.argsJson, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) return respond(false, "invalid arguments for command " + m.command + ": not valid JSON");
  }
  if (args.is_null()) args = json::object();
  if (!args.is_object())
    return respond(false, "invalid arguments for command " + m.command + ": expected a JSON object");

  const std::string& c = m.command;
  // Every state command needs key; value is read only for save, because load and remove have
  // already returned by then.
  if (kStateCommands.contains(c)) {
    if (!services_.state) return respond(false, "state store unavailable");
    const auto key = textArgument(args, "key", c);
    if (!key) return respond(false, key.error().message);
    if (c == "load_state_entry") return replyState(services_.state->load(*key), respond);
    if (c == "remove_state_entry") return replyState(services_.state->remove(*key), respond);
    const auto value = textArgument(args, "value", c);
    if (!value) return respond(false, value.error().message);
    return replyState(services_.state->save(*key, *value), respond);
  }
  if (kHttpCommands.contains(c)) {
    if (!services_.http || !services_.post) return respond(false, "HTTP bridge unavailable");
    auto post = services_.post;
    // The reply is posted again so respond runs on the dispatcher's thread, whatever thread the
    // bridge answers on; the inner lambda is mutable so the value can be moved into respond.
    services_.http->call(c, args, [post, respond](bool ok, json value) {
      post([respond, ok, value = std::move(value)]() mutable { respond(ok, std::move(value)); });
    });
    return;
  }
  if (c == "app_metadata")
    return respond(true, json{{"name", kProductName}, {"version", kProductVersion}, {"identifier", kIdentifier}});

  // Only window commands remain at this point; a name not matched here, which can only be
  // window_set_focus, takes setFocus.
  const std::function<void()>& op = c == "window_show"         ? services_.window.show
                                    : c == "window_unminimize" ? services_.window.unminimize
                                    : c == "edit_paste"        ? services_.window.paste
                                                               : services_.window.setFocus;
  // An operation that was not provided does nothing, yet the command still reports success.
  if (op) op();
  respond(true, nullptr);
}

}  // namespace qir::bridge
