#pragma once

#include "bridge/command_dispatcher.h"

#include <QObject>
#include <QString>

#include <functional>

namespace qir::bridge {

// The object the page talks to over QWebChannel. invoke() is called by the bridge script with
// the per-run key; the answer comes back as replied(id, ok, payloadJson). Events of the host (the
// end of a download) go the other way as hostEvent(name, payloadJson), which the bridge script hands
// to the handlers the page registered with qirHost.listen(name, handler).
class HostChannel : public QObject {
  Q_OBJECT
 public:
  // `origin` names the origin of the page currently shown (checked on every message).
  HostChannel(CommandDispatcher& dispatcher, std::function<QString()> origin, QObject* parent = nullptr);

  // Tells the page of an event; nothing is answered. Text that is not UTF-8 is replaced, never dropped.
  void sendEvent(const QString& name, const nlohmann::json& payload);

 public slots:
  void invoke(int id, const QString& command, const QString& argsJson, const QString& key);

 signals:
  void replied(int id, bool ok, const QString& payloadJson);
  void hostEvent(const QString& name, const QString& payloadJson);

 private:
  CommandDispatcher& dispatcher_;
  std::function<QString()> origin_;
};

}  // namespace qir::bridge
