/*
 * Serves HTTP bridge bodies on the application origin. bodyRouteToken takes the token from a
 * request address, bodyRouteAccess decides whether the requester may read it, and BodyReplyDevice
 * passes an http::BodyStream's bytes to the browser as they arrive.
 */
#include "app/body_route.h"

#include "app/policy.h"
#include "bridge/identity.h"

#include <utility>

namespace qir::app {

std::string bodyRouteBase() { return std::string(kAppOrigin) + kBodyRoutePath; }

std::optional<std::string> bodyRouteToken(const QUrl& url) {
  // An address with a query or fragment is never a body address, even when its path matches.
  if (!isAppUrl(url) || url.hasQuery() || url.hasFragment()) return std::nullopt;
  const QString path = url.path(QUrl::FullyEncoded);
  const QString prefix = QString::fromLatin1(kBodyRoutePath);
  if (!path.startsWith(prefix)) return std::nullopt;
  const QString token = path.mid(prefix.size());
  // An empty token or one holding a slash, such as "ab/cd", is refused, so only a single path
  // segment after the prefix counts.
  if (token.isEmpty() || token.contains(QLatin1Char('/'))) return std::nullopt;
  return token.toStdString();
}

BodyRouteAccess bodyRouteAccess(const QByteArray& method, const QUrl& initiator) {
  if (method != "GET") return BodyRouteAccess::Deny;
  // The initiator must be on the application origin with an empty or root path.
  if (!isAppUrl(initiator) || !(initiator.path().isEmpty() || initiator.path() == QLatin1String("/")))
    return BodyRouteAccess::Deny;
  return BodyRouteAccess::Serve;
}

BodyReplyDevice::BodyReplyDevice(std::shared_ptr<http::BodyStream> stream, QObject* parent)
    : QIODevice(parent), stream_(std::move(stream)) {
  // A missing or zero Content-Length leaves size() at 0.
  if (const auto length = stream_->contentLength(); length && *length > 0) declaredSize_ = static_cast<qint64>(*length);
  // Called on a transfer thread: the browser's side of the reply hears it through a queued
  // connection and reads again.
  stream_->setWakeUp([this] { emit readyRead(); });
  open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

BodyReplyDevice::~BodyReplyDevice() {
  stream_->setWakeUp(nullptr);  // waits for a wake-up under way
}

bool BodyReplyDevice::atEnd() const { return isOpen() && stream_->atEnd(); }

qint64 BodyReplyDevice::size() const { return declaredSize_; }

qint64 BodyReplyDevice::readData(char* data, qint64 maxSize) {
  if (maxSize <= 0) return 0;
  return stream_->read(data, static_cast<std::size_t>(maxSize));
}

}  // namespace qir::app
