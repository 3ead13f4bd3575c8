#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace qir::platform {

// A notification as the desktop shows it.
struct NotificationContent {
  QString appName;
  QString appId;  // the application identifier, which names its desktop entry
  QString title;
  QString body;         // plain text
  QString actionLabel;  // the label of the default action (clicking the notification)
};

// The desktop's notification service. Each system has its own backend behind this interface;
// calls never block, and without a service nothing is shown and nothing fails.
class Notifier {
 public:
  using Id = std::uint32_t;
  struct Events {
    std::function<void(Id)> activated;  // the user chose the default action
    std::function<void(Id)> closed;     // the notification left the screen (expired, dismissed)
  };

  virtual ~Notifier() = default;
  // Shows `content`, in place of the notification `replaces` when that is not 0. `shown` is
  // called later with the notification's id, or nullopt when nothing was shown.
  virtual void show(const NotificationContent& content, Id replaces, std::function<void(std::optional<Id>)> shown) = 0;
  // Takes a notification off the screen.
  virtual void close(Id id) = 0;
};

// The backend of this system: the freedesktop notification service on the session bus.
std::unique_ptr<Notifier> makeSystemNotifier(Notifier::Events events);

}  // namespace qir::platform
