#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace qir::state {
class StateStore;
}
namespace qir::http {
class HttpBridge;
}

namespace qir::bridge {

// ok=true: value is the command's JSON result; ok=false: value is the error text (a JSON string).
using Respond = std::function<void(bool ok, nlohmann::json value)>;

// One invoke as it arrives from the page.
struct Message {
  std::string origin;  // origin of the page that sent it, e.g. "qir://app"
  std::string key;     // per-run key the bridge script attached
  std::string command;
  std::string argsJson;  // the arguments object as JSON text
};

struct WindowOps {
  std::function<void()> show;
  std::function<void()> unminimize;
  std::function<void()> setFocus;
  // Pastes the clipboard into the page's focused field, as the engine's own Paste would (the page's
  // editing menu; a script may not read the clipboard itself).
  std::function<void()> paste;
};

struct Services {
  std::shared_ptr<state::StateStore> state;
  std::shared_ptr<http::HttpBridge> http;
  WindowOps window;
  // Runs a task on the dispatcher's thread later; HTTP replies come back through it.
  std::function<void(std::function<void()>)> post;
};

// Checks and runs the commands of the page. Everything except HTTP replies happens on the
// calling thread, one command to completion before the next.
class CommandDispatcher {
 public:
  CommandDispatcher(std::string key, std::string appOrigin, std::set<std::string> permissions, Services services);

  // Calls `respond` exactly once: synchronously for everything but HTTP commands, whose reply
  // arrives through Services::post.
  void dispatch(const Message& message, Respond respond);

  // Every command the host implements.
  static const std::set<std::string>& knownCommands();
  // What the interface of window `main` may invoke.
  static std::set<std::string> defaultPermissions();

 private:
  std::string key_;
  std::string appOrigin_;
  std::set<std::string> permissions_;
  Services services_;
};

}  // namespace qir::bridge
