/*
 * Turns each invoke from the page into a Message carrying the origin of the page shown at that
 * moment. It hands the Message to the dispatcher with a callback that emits replied(id, ok, JSON).
 * sendEvent goes the other way and emits hostEvent with the payload's JSON text.
 */
#include "bridge/host_channel.h"

#include <QPointer>

#include <exception>
#include <memory>

#include <utility>

namespace qir::bridge {

HostChannel::HostChannel(CommandDispatcher& dispatcher, std::function<QString()> origin, QObject* parent)
    : QObject(parent), dispatcher_(dispatcher), origin_(std::move(origin)) {}

void HostChannel::sendEvent(const QString& name, const nlohmann::json& payload) {
  const std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  emit hostEvent(name, QString::fromStdString(text));
}

void HostChannel::invoke(int id, const QString& command, const QString& argsJson, const QString& key) {
  Message m{origin_ ? origin_().toStdString() : std::string(), key.toStdString(), command.toStdString(),
            argsJson.toStdString()};
  // HTTP replies arrive later; if the channel has been destroyed by then, the reply is dropped.
  QPointer<HostChannel> self(this);
  // Shared with the callback, so an exception thrown after respond ran does not answer the same id
  // twice.
  auto answered = std::make_shared<bool>(false);
  auto respond = [self, id, answered](bool ok, nlohmann::json value) {
    *answered = true;
    if (!self) return;
    const std::string payload = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    emit self->replied(id, ok, QString::fromStdString(payload));
  };
  // An exception must not unwind through the event loop: it becomes the command's error text.
  try {
    dispatcher_.dispatch(m, respond);
  } catch (const std::exception& e) {
    if (!*answered) respond(false, std::string("command ") + m.command + " failed: " + e.what());
  }
}

}  // namespace qir::bridge
