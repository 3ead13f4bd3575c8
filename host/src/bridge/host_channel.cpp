#include "bridge/host_channel.h"

#include <QPointer>

#include <utility>

namespace qir::bridge {

HostChannel::HostChannel(CommandDispatcher& dispatcher, std::function<QString()> origin, QObject* parent)
    : QObject(parent), dispatcher_(dispatcher), origin_(std::move(origin)) {}

void HostChannel::invoke(int id, const QString& command, const QString& argsJson, const QString& key) {
  Message m{origin_ ? origin_().toStdString() : std::string(), key.toStdString(), command.toStdString(),
            argsJson.toStdString()};
  QPointer<HostChannel> self(this);
  dispatcher_.dispatch(m, [self, id](bool ok, nlohmann::json value) {
    if (!self) return;
    const std::string payload = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    emit self->replied(id, ok, QString::fromStdString(payload));
  });
}

}  // namespace qir::bridge
