#pragma once

#include "http/http_bridge.h"

#include <QByteArray>
#include <QIODevice>
#include <QUrl>

#include <memory>
#include <optional>
#include <string>

namespace qir::app {

// Response bodies of the HTTP bridge are served on the application origin under this path, one
// single-use token each: "qir://app/http-body/<token>". The page reads them with XMLHttpRequest,
// as plain bytes, instead of chunk by chunk through the command channel.
inline constexpr const char* kBodyRoutePath = "/http-body/";
// HttpBridgeOptions::bodyUrlBase for the application origin.
std::string bodyRouteBase();

// The token of a body address on the application origin, or nothing for any other address.
std::optional<std::string> bodyRouteToken(const QUrl& url);

enum class BodyRouteAccess { Serve, Deny };
// Only the application's own pages may read a body, and only with GET.
BodyRouteAccess bodyRouteAccess(const QByteArray& method, const QUrl& initiator);

// The reply for a body address: a stream the browser reads on its own thread while the transfer
// goes on. Nothing there yet reads as 0 bytes and readyRead follows when more arrives; the
// end is atEnd(); a body cut short reads as -1, which fails the page's request. size() is the
// response's Content-Length when it gave one (0 otherwise). Deleting the device lets go of the body.
class BodyReplyDevice : public QIODevice {
  Q_OBJECT
 public:
  explicit BodyReplyDevice(std::shared_ptr<http::BodyStream> stream, QObject* parent = nullptr);
  ~BodyReplyDevice() override;

  // Random access in name only: the browser's loader (Qt WebEngine 6.4) never finishes the reply of
  // a sequential device, so this one says it is not, and seeks nowhere but where it is.
  bool isSequential() const override { return false; }
  bool seek(qint64 pos) override { return pos == QIODevice::pos() && QIODevice::seek(pos); }
  bool atEnd() const override;
  qint64 size() const override;

 protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  std::shared_ptr<http::BodyStream> stream_;
  qint64 declaredSize_ = 0;
};

}  // namespace qir::app
