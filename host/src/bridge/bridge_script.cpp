/*
 * Produces the script the page runs first. The glue template's placeholders are replaced by the
 * run key, the channel object's name and the stored-session flag. Qt's channel library and the
 * glue are then joined into one strict-mode function that calls itself at once. Sharing that
 * function lets the glue's early returns end the whole script and keeps the library's names off
 * the page, so only window.qirHost becomes global. readStartFacts supplies the flag from the state
 * store without unsealing anything.
 */
#include "bridge/bridge_script.h"

#include "state/state_store.h"

#include <stdexcept>

namespace qir::bridge {

namespace {

// Runs inside the same function as qwebchannel.js, so QWebChannel never becomes a page global.
constexpr std::string_view kGlue = R"JS(
  if (window.qirHost) return;
  var KEY = '@KEY@';
  var transport = window.qt && window.qt.webChannelTransport;
  if (!transport) return;
  var pending = new Map();
  var queue = [];
  var host = null;
  var nextId = 1;

  function post(id, command, argsJson) {
    host.invoke(id, command, argsJson, KEY);
  }

  function settle(id, ok, payload) {
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    var value;
    try { value = JSON.parse(payload); } catch (e) { value = String(payload); }
    if (ok) p.resolve(value); else p.reject(value);
  }

  new QWebChannel(transport, function (channel) {
    host = channel.objects.@OBJECT@;
    host.replied.connect(settle);
    host.hostEvent.connect(deliver);
    var waiting = queue;
    queue = [];
    for (var i = 0; i < waiting.length; i++) post(waiting[i][0], waiting[i][1], waiting[i][2]);
  });
  // The transport's handler stays ours: a second channel made by page code cannot take the
  // replies over. (The transport itself must stay reachable as qt.webChannelTransport: the
  // engine delivers messages through that global.)
  try {
    Object.defineProperty(transport, 'onmessage', { value: transport.onmessage, writable: false, configurable: false });
  } catch (e) {}

  // Events of the host (e.g. "download_end"): each name has its set of handlers. An event sent
  // before the channel is up, or with no handler, is not kept.
  var listeners = new Map();

  function deliver(name, payload) {
    var handlers = listeners.get(name);
    if (!handlers) return;
    var value;
    try { value = JSON.parse(payload); } catch (e) { value = null; }
    Array.from(handlers).forEach(function (handler) {
      try { handler(value); } catch (e) { setTimeout(function () { throw e; }, 0); }
    });
  }

  function listen(name, handler) {
    if (typeof handler !== 'function') throw new TypeError('qirHost.listen needs a function');
    var key = String(name);
    var handlers = listeners.get(key);
    if (!handlers) { handlers = new Set(); listeners.set(key, handlers); }
    var entry = function (value) { handler(value); };
    handlers.add(entry);
    return function () { handlers.delete(entry); };
  }

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var argsJson;
      try {
        argsJson = JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        reject('invalid arguments for command ' + command + ': ' + e);
        return;
      }
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      if (host) post(id, String(command), argsJson);
      else queue.push([id, String(command), argsJson]);
    });
  }

  Object.defineProperty(window, 'qirHost', {
    value: Object.freeze({ invoke: invoke, listen: listen, sessionStored: @SESSION_STORED@ }),
    writable: false,
    configurable: false,
    enumerable: false
  });
)JS";

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // Each search starts after the text just inserted, so inserted text is never searched again.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

StartFacts readStartFacts(state::StateStore& store) {
  // holds reports presence only; a failed read counts the same as no token, matching what the
  // page's own reads would then find.
  auto held = store.holds("session_token");
  return StartFacts{.sessionStored = held.ok() && *held};
}

// The key is checked before any substitution: a quote, backslash or line break would end or break
// the '...' literal it is placed in.
std::string buildBridgeScript(std::string_view qwebchannelJs, std::string_view key, const StartFacts& facts) {
  // The key sits in a single-quoted literal; Z85 never yields a quote or a backslash.
  if (key.find_first_of("'\\\r\n") != std::string_view::npos) throw std::invalid_argument("unsafe command key");
  std::string glue(kGlue);
  replaceAll(glue, "@KEY@", key);
  replaceAll(glue, "@OBJECT@", kChannelObjectName);
  // The flag becomes a bare JavaScript literal inside the frozen qirHost object.
  replaceAll(glue, "@SESSION_STORED@", facts.sessionStored ? "true" : "false");
  // The glue's return statements only work inside this wrapper; its closing "})();" below must
  // match it.
  std::string script = "(function () {\n'use strict';\n";
  script += qwebchannelJs;
  // If the library's text ends in a // comment with no line break, the glue would otherwise become
  // part of that comment.
  script += "\n";
  script += glue;
  script += "})();\n";
  return script;
}

}  // namespace qir::bridge
