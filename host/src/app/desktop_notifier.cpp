/*
 * Passes page notifications to a platform::Notifier. present asks the backend to show each one,
 * and a notification enters shown_, which owns it, and byTag_ only once the backend answers with
 * an id. Desktop activation clicks the notification in the page. A close from the page removes it
 * and closes it on the desktop, and a close by the desktop removes it and closes it in the page.
 */
#include "app/desktop_notifier.h"

#include "bridge/identity.h"

#include <QPointer>
#include <QWebEngineNotification>

namespace qir::app {

DesktopNotifier::DesktopNotifier(std::function<void()> activated, Backend backend, QObject* parent)
    : QObject(parent), activated_(std::move(activated)) {
  backend_ = backend({[this](platform::Notifier::Id id) { onActivated(id); },
                      [this](platform::Notifier::Id id) { onClosedByDesktop(id); }});
}

DesktopNotifier::~DesktopNotifier() {
  backend_.reset();  // no more events
  qDeleteAll(shown_);
}

void DesktopNotifier::present(std::unique_ptr<QWebEngineNotification> notification) {
  if (!backend_ || !notification) return;
  const platform::Notifier::Id replaces =
      notification->tag().isEmpty() ? 0 : byTag_.value(notification->tag(), platform::Notifier::Id{0});
  const platform::NotificationContent content{QString::fromUtf8(kProductName), QString::fromLatin1(kIdentifier),
                                              notification->title(), notification->message(),
                                              QStringLiteral("Открыть")};
  QWebEngineNotification* raw = notification.release();
  raw->setParent(this);  // dropped with the notifier if the answer never comes
  QPointer<QWebEngineNotification> guard(raw);
  backend_->show(content, replaces, [this, raw, guard](std::optional<platform::Notifier::Id> id) {
    if (!guard) return;
    if (!id) {  // no service: dropped quietly
      delete raw;
      return;
    }
    // If the backend reuses an id held by another notification, that one is deleted.
    if (auto* old = shown_.take(*id); old && old != raw) delete old;  // replaced under the same tag
    shown_.insert(*id, raw);
    if (!raw->tag().isEmpty()) byTag_.insert(raw->tag(), *id);
    const platform::Notifier::Id shownId = *id;
    connect(raw, &QWebEngineNotification::closed, this, [this, shownId] { closeFromPage(shownId); });
    raw->show();
  });
}

void DesktopNotifier::closeFromPage(platform::Notifier::Id id) {
  if (QWebEngineNotification* n = shown_.take(id)) {
    // The tag entry is dropped only while it still points at this id, so a newer notification with
    // that tag keeps its entry.
    if (byTag_.value(n->tag()) == id) byTag_.remove(n->tag());
    n->deleteLater();
  }
  backend_->close(id);
}

void DesktopNotifier::onActivated(platform::Notifier::Id id) {
  QWebEngineNotification* n = shown_.value(id);
  if (!n) return;
  if (activated_) activated_();
  n->click();
}

void DesktopNotifier::onClosedByDesktop(platform::Notifier::Id id) {
  if (QWebEngineNotification* n = shown_.take(id)) {
    if (byTag_.value(n->tag()) == id) byTag_.remove(n->tag());
    n->disconnect(this);  // closed by the desktop: nothing to take off the screen
    n->close();           // the page's onclose
    n->deleteLater();
  }
}

}  // namespace qir::app
