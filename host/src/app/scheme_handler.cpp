/*
 * Registers the application scheme and answers each of its requests. A request must be an
 * application address; a body-route address is then streamed from the HTTP bridge under its own
 * access rule, and any other address is looked up in the asset store, decompressed, and served,
 * with HTML documents gaining the content security policy.
 */
#include "app/scheme_handler.h"

#include "app/body_route.h"
#include "app/policy.h"
#include "app/start_trace.h"
#include "assets/content_policy.h"
#include "bridge/identity.h"
#include "http/http_bridge.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <exception>
#include <utility>

namespace qir::app {

void registerAppScheme() {
  QWebEngineUrlScheme scheme(kAppScheme);
  // Host syntax gives the addresses a host part, which isAppUrl compares.
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Not LocalAccessAllowed: the interface has no business with file:// addresses.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

AssetSchemeHandler::AssetSchemeHandler(const assets::AssetStore& store, std::string contentPolicy,
                                       std::shared_ptr<http::HttpBridge> bodies, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent),
      store_(store),
      contentPolicy_(std::move(contentPolicy)),
      bodies_(std::move(bodies)) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  // Another host, a port or user info is answered as not found.
  if (!isAppUrl(url)) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
  const QByteArray method = job->requestMethod();
  // Tested before the method check: the body route's own access rule decides which methods and
  // initiators it serves.
  if (const auto token = bodyRouteToken(url)) {
    if (bodyRouteAccess(method, job->initiator()) != BodyRouteAccess::Serve)
      return job->fail(QWebEngineUrlRequestJob::RequestDenied);
    // A null stream, from a missing bridge or a token the bridge does not return a stream for, is
    // answered as not found.
    auto stream = bodies_ ? bodies_->openBodyStream(*token) : nullptr;
    if (!stream) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    // The reply is always typed as octet-stream, whatever the body holds.
    return job->reply("application/octet-stream", new BodyReplyDevice(std::move(stream), job));
  }
  if (method != "GET" && method != "HEAD") return job->fail(QWebEngineUrlRequestJob::RequestDenied);

  std::optional<assets::Asset> asset;
  QElapsedTimer decoding;
  decoding.start();
  try {
    // The path is fully decoded before lookup, so percent-escapes are matched as the characters
    // they encode.
    asset = store_.find(url.path(QUrl::FullyDecoded).toStdString());
  } catch (const std::exception&) {
    // A decompression error becomes a failed request instead of leaving this handler.
    return job->fail(QWebEngineUrlRequestJob::RequestFailed);
  }
  if (!asset) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
  // The timing covers lookup and decompression; the message is formatted only when the category's
  // debug level is on.
  if (startTrace().isDebugEnabled()) {
    traceStep(QStringLiteral("served %1 (%2 bytes, decoded in %3 ms)")
                  .arg(url.path())
                  .arg(asset->body.size())
                  .arg(decoding.elapsed()));
  }
  // Only the exact type "text/html" is rewritten; the store gives that type to both .html and .htm
  // files.
  if (asset->contentType == "text/html") asset->body = assets::withContentSecurityPolicy(asset->body, contentPolicy_);

  auto* buffer = new QBuffer(job);  // owned by the job
  // The body is copied into the buffer, so the asset can go out of scope after this call.
  buffer->setData(QByteArray(asset->body.data(), static_cast<qsizetype>(asset->body.size())));
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(asset->contentType), buffer);
}

}  // namespace qir::app
