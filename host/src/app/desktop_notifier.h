#pragma once

#include "platform/notifier.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QWebEngineNotification;

namespace qir::app {

// Shows the page's notifications through the system's notifier. Activating one clicks it in
// the page and calls `activated`; a notification the page closes leaves the screen, and one the
// desktop takes away is closed in the page. A page tag replaces the notification with that tag.
class DesktopNotifier : public QObject {
  Q_OBJECT
 public:
  using Backend = std::function<std::unique_ptr<platform::Notifier>(platform::Notifier::Events)>;

  explicit DesktopNotifier(std::function<void()> activated, Backend backend = &platform::makeSystemNotifier,
                           QObject* parent = nullptr);
  ~DesktopNotifier() override;

  void present(std::unique_ptr<QWebEngineNotification> notification);

 private:
  void onActivated(platform::Notifier::Id id);
  void onClosedByDesktop(platform::Notifier::Id id);
  void closeFromPage(platform::Notifier::Id id);

  std::function<void()> activated_;
  std::unique_ptr<platform::Notifier> backend_;
  QHash<platform::Notifier::Id, QWebEngineNotification*> shown_;  // owned
  QHash<QString, platform::Notifier::Id> byTag_;
};

}  // namespace qir::app
