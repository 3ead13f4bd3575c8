#pragma once

#include <optional>
#include <string>

namespace qir::http {

inline constexpr const char* kScopeError = "url not allowed on the configured scope: ";

// The allow-list: one origin, reachable over https and wss. URLs are compared by scheme, host
// (case-insensitive) and port after parsing with curl's URL parser, so the URL that is checked
// is the URL that is fetched.
class UrlScope {
 public:
  explicit UrlScope(const std::string& origin);

  // The normalised URL when it is allowed, else nullopt. URLs with user credentials are refused.
  std::optional<std::string> check(const std::string& url) const;

 private:
  std::string host_;
  std::string port_;
  bool valid_ = false;
};

}  // namespace qir::http
