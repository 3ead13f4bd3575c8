#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QWebEngineNotification;

namespace qir::app {

// Shows the page's notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus). Activating one clicks it in the page
// and calls `activated`. Without a session bus or service nothing is shown and nothing fails.
class DesktopNotifier : public QObject {
  Q_OBJECT
 public:
  explicit DesktopNotifier(std::function<void()> activated, QObject* parent = nullptr);
  ~DesktopNotifier() override;

  void present(std::unique_ptr<QWebEngineNotification> notification);

  // The freedesktop body may be markup when the server says so; plain text is escaped then.
  static QString bodyText(const QString& message, bool serverUsesMarkup);

 private slots:
  void onActionInvoked(uint id, const QString& action);
  void onNotificationClosed(uint id, uint reason);

 private:
  void closeOnServer(uint id);

  std::function<void()> activated_;
  bool connected_ = false;
  bool markup_ = false;
  QHash<uint, QWebEngineNotification*> shown_;  // server id -> notification (owned)
  QHash<QString, uint> byTag_;                   // page tag -> server id, so a tag replaces
};

}  // namespace qir::app
