#include "app/desktop_notifier.h"

#include "bridge/identity.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>
#include <QWebEngineNotification>

namespace qir::app {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
}  // namespace

DesktopNotifier::DesktopNotifier(std::function<void()> activated, QObject* parent)
    : QObject(parent), activated_(std::move(activated)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  connected_ = true;
  bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
              SLOT(onActionInvoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
              SLOT(onNotificationClosed(uint, uint)));
  // Ask once whether the body is read as markup; until the answer arrives it is taken as plain.
  auto* watcher = new QDBusPendingCallWatcher(
      bus.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"))),
      this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QStringList> reply = *w;
    if (!reply.isError()) markup_ = reply.value().contains(QStringLiteral("body-markup"));
    w->deleteLater();
  });
}

DesktopNotifier::~DesktopNotifier() { qDeleteAll(shown_); }

QString DesktopNotifier::bodyText(const QString& message, bool serverUsesMarkup) {
  return serverUsesMarkup ? message.toHtmlEscaped() : message;
}

void DesktopNotifier::present(std::unique_ptr<QWebEngineNotification> notification) {
  if (!connected_ || !notification) return;
  uint replaces = 0;
  if (!notification->tag().isEmpty()) replaces = byTag_.value(notification->tag(), 0);

  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kIdentifier));
  call << QString::fromLatin1(kProductName) << replaces << QString() << notification->title()
       << bodyText(notification->message(), markup_) << QStringList{QStringLiteral("default"), QStringLiteral("Открыть")}
       << hints << -1;

  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
  QWebEngineNotification* raw = notification.release();
  QPointer<QWebEngineNotification> guard(raw);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, raw, guard](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<uint> reply = *w;
    if (reply.isError() || !guard) {  // no service: drop it quietly
      delete guard.data();
      return;
    }
    const uint id = reply.value();
    if (auto* old = shown_.take(id); old && old != raw) delete old;  // replaced under the same tag
    shown_.insert(id, raw);
    if (!raw->tag().isEmpty()) byTag_.insert(raw->tag(), id);
    // The page closed it: take it off the screen too.
    connect(raw, &QWebEngineNotification::closed, this, [this, id] { closeOnServer(id); });
    raw->show();
  });
}

void DesktopNotifier::closeOnServer(uint id) {
  if (QWebEngineNotification* n = shown_.take(id)) {
    byTag_.remove(n->tag());
    n->deleteLater();
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
  call << id;
  QDBusConnection::sessionBus().asyncCall(call);
}

void DesktopNotifier::onActionInvoked(uint id, const QString& action) {
  QWebEngineNotification* n = shown_.value(id);
  if (!n || action != QLatin1String("default")) return;
  if (activated_) activated_();
  n->click();
}

void DesktopNotifier::onNotificationClosed(uint id, uint /*reason*/) {
  if (QWebEngineNotification* n = shown_.take(id)) {
    if (byTag_.value(n->tag()) == id) byTag_.remove(n->tag());
    n->disconnect(this);  // closed by the server: nothing to take off the screen
    n->close();           // the page's onclose
    n->deleteLater();
  }
}

}  // namespace qir::app
