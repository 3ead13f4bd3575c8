#pragma once

#include "assets/asset_store.h"

#include <QWebEngineUrlSchemeHandler>

#include <memory>
#include <string>

namespace qir::http {
class HttpBridge;
}

namespace qir::app {

// Registers the application scheme (secure, CORS-enabled). Must run before QApplication exists.
void registerAppScheme();

// Serves qir://app from the embedded interface files; HTML documents get the
// Content-Security-Policy as a meta element (a scheme handler cannot set response headers).
// With `bodies`, the addresses under kBodyRoutePath serve the bridge's response bodies, each once,
// to GET requests of the application's own pages (body_route.h).
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  AssetSchemeHandler(const assets::AssetStore& store, std::string contentPolicy,
                     std::shared_ptr<http::HttpBridge> bodies = nullptr, QObject* parent = nullptr);

  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const assets::AssetStore& store_;
  std::string contentPolicy_;
  std::shared_ptr<http::HttpBridge> bodies_;
};

}  // namespace qir::app
