#pragma once

#include "platform/notifier.h"

#include <QObject>

namespace qir::platform {

// org.freedesktop.Notifications on the session bus.
class FreedesktopNotifier : public QObject, public Notifier {
  Q_OBJECT
 public:
  explicit FreedesktopNotifier(Events events);

  void show(const NotificationContent& content, Id replaces, std::function<void(std::optional<Id>)> shown) override;
  void close(Id id) override;

  // The body may be read as markup when the service says so; plain text is escaped then.
  static QString bodyText(const QString& message, bool serviceReadsMarkup);

 private slots:
  void onActionInvoked(uint id, const QString& action);
  void onNotificationClosed(uint id, uint reason);

 private:
  Events events_;
  bool connected_ = false;
  bool markup_ = false;
};

}  // namespace qir::platform
