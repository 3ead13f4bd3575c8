#pragma once

#include "assets/asset_store.h"

#include <QWebEngineUrlSchemeHandler>

#include <string>

namespace qir::app {

// Registers the application scheme (secure, CORS-enabled). Must run before QApplication exists.
void registerAppScheme();

// Serves qir://app from the embedded interface files; HTML documents get the
// Content-Security-Policy as a meta element (a scheme handler cannot set response headers).
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  AssetSchemeHandler(const assets::AssetStore& store, std::string contentPolicy, QObject* parent = nullptr);

  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const assets::AssetStore& store_;
  std::string contentPolicy_;
};

}  // namespace qir::app
