/*
 * Limits URLs to a single host and port, taken from an origin URL. Both the origin and each
 * candidate URL are parsed with libcurl's URL API, and the scheme and host are lower-cased. A URL
 * passes check() only if it parses, carries no user or password, uses https or wss and matches the
 * scope's host and port. check() then returns curl's normalised form of the URL.
 */
#include "url_scope.h"

#include "http_request.h"

#include <curl/curl.h>

#include <memory>

namespace qir::http {
namespace {

struct UrlParts {
  std::string normalised;
  std::string scheme;
  std::string host;
  std::string port;
  bool credentials = false;
};

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  // An absent part, such as a port the URL does not state, yields nullopt.
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out = value;
  curl_free(value);
  return out;
}

std::optional<UrlParts> parse(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return std::nullopt;
  // Schemes curl does not fetch itself (wss on this build) must still parse to be compared.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  auto normalised = part(url.get(), CURLUPART_URL);
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  auto host = part(url.get(), CURLUPART_HOST);
  if (!normalised || !scheme || !host) return std::nullopt;
  parts.normalised = *normalised;
  parts.scheme = lowerAscii(*scheme);
  parts.host = lowerAscii(*host);
  if (auto port = part(url.get(), CURLUPART_PORT)) {
    parts.port = *port;
  } else if (parts.scheme == "https" || parts.scheme == "wss") {
    parts.port = "443";
  } else if (parts.scheme == "http" || parts.scheme == "ws") {
    parts.port = "80";
  }
  parts.credentials = part(url.get(), CURLUPART_USER).has_value() || part(url.get(), CURLUPART_PASSWORD).has_value();
  return parts;
}

}  // namespace

UrlScope::UrlScope(const std::string& origin) {
  if (auto parts = parse(origin)) {
    host_ = parts->host;
    port_ = parts->port;
    // If the origin does not parse or lacks a host or port, valid_ stays false and check() rejects
    // every URL.
    valid_ = !host_.empty() && !port_.empty();
  }
}

std::optional<std::string> UrlScope::check(const std::string& url) const {
  if (!valid_) return std::nullopt;
  auto parts = parse(url);
  if (!parts || parts->credentials) return std::nullopt;
  // Only host and port are compared with the origin, so an https origin also admits wss URLs on
  // the same host and port.
  if (parts->scheme != "https" && parts->scheme != "wss") return std::nullopt;
  if (parts->host != host_ || parts->port != port_) return std::nullopt;
  return parts->normalised;
}

}  // namespace qir::http
