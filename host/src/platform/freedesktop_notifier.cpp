/*
 * Talks to the freedesktop notification service on the session bus with asynchronous D-Bus calls
 * only. The constructor subscribes to the service's ActionInvoked and NotificationClosed signals
 * and asks once for its capabilities, which sets markup_. show() sends Notify and passes the
 * returned id to its callback, close() sends CloseNotification, and the two slots forward the
 * signals to the Events callbacks. Without a bus connection show() and close() do nothing except
 * that show() reports nullopt at once.
 */
#include "platform/freedesktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace qir::platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
}  // namespace

std::unique_ptr<Notifier> makeSystemNotifier(Notifier::Events events) {
  return std::make_unique<FreedesktopNotifier>(std::move(events));
}

FreedesktopNotifier::FreedesktopNotifier(Events events) : events_(std::move(events)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // connected_ stays false here, which makes show() and close() no-ops.
  if (!bus.isConnected()) return;
  connected_ = true;
  bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
              SLOT(onNotificationClosed(uint, uint)));
  // Ask once whether the body is read as markup; until the answer arrives it is taken as plain.
  auto* watcher = new QDBusPendingCallWatcher(
      bus.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"))),
      this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QStringList> reply = *w;
    // An error reply leaves markup_ false, so bodies are sent unescaped.
    if (!reply.isError()) markup_ = reply.value().contains(QStringLiteral("body-markup"));
    w->deleteLater();
  });
}

QString FreedesktopNotifier::bodyText(const QString& message, bool serviceReadsMarkup) {
  // With a markup-reading service, a plain body such as "a<b" is sent as "a&lt;b" so that it shows
  // literally.
  return serviceReadsMarkup ? message.toHtmlEscaped() : message;
}

void FreedesktopNotifier::show(const NotificationContent& content, Id replaces,
                               std::function<void(std::optional<Id>)> shown) {
  if (!connected_) {
    if (shown) shown(std::nullopt);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  QVariantMap hints;
  if (!content.appId.isEmpty()) hints.insert(QStringLiteral("desktop-entry"), content.appId);
  // Notify's arguments in order: app name, the id to replace (0 for a new one), an empty icon,
  // summary, body, action pairs of key and label, hints, and -1 for the service's default timeout.
  call << content.appName << static_cast<uint>(replaces) << QString() << content.title
       << bodyText(content.body, markup_) << QStringList{kDefaultAction, content.actionLabel} << hints << -1;
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [shown = std::move(shown)](QDBusPendingCallWatcher* w) {
    // The watcher is freed after this handler returns, whether or not a callback was given.
    w->deleteLater();
    QDBusPendingReply<uint> reply = *w;
    if (!shown) return;
    shown(reply.isError() ? std::nullopt : std::optional<Id>(reply.value()));
  });
}

void FreedesktopNotifier::close(Id id) {
  if (!connected_) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
  call << static_cast<uint>(id);
  // The reply is not waited for, and a failure is not reported.
  QDBusConnection::sessionBus().asyncCall(call);
}

void FreedesktopNotifier::onActionInvoked(uint id, const QString& action) {
  // Only the "default" action key, the one show() registers, is forwarded; other keys are ignored.
  if (action == kDefaultAction && events_.activated) events_.activated(id);
}

void FreedesktopNotifier::onNotificationClosed(uint id, uint /*reason*/) {
  if (events_.closed) events_.closed(id);
}

}  // namespace qir::platform
