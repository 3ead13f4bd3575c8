#include "assets/content_policy.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace qir::assets {

namespace {

// Position just after the opening tag `<name ...>`, or npos.
size_t afterOpeningTag(std::string_view html, std::string_view name) {
  // The lower-case copy has the same length and byte positions, so offsets found in it apply to
  // the original.
  std::string lower(html);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string open = "<" + std::string(name);
  for (size_t at = lower.find(open); at != std::string::npos; at = lower.find(open, at + 1)) {
    // A tag at the very end of the text sees '\0', which is not whitespace, so it is skipped.
    const char next = at + open.size() < lower.size() ? lower[at + open.size()] : '\0';
    if (next != '>' && !std::isspace(static_cast<unsigned char>(next))) continue;  // e.g. <header>
    const size_t close = lower.find('>', at);
    // An opening tag without a closing '>' counts as not found.
    return close == std::string::npos ? std::string::npos : close + 1;
  }
  return std::string::npos;
}

// Keeps the policy inside the double-quoted content attribute; single quotes, as in 'self', are
// left as they are.
std::string escapeAttribute(std::string_view s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&':
        r += "&amp;";
        break;
      case '"':
        r += "&quot;";
        break;
      case '<':
        r += "&lt;";
        break;
      case '>':
        r += "&gt;";
        break;
      default:
        r += c;
    }
  }
  return r;
}

// An https origin with nothing that could end a source list or directive; else invalid_argument.
std::string checkedOrigin(std::string_view value, const char* what) {
  const std::string origin(value);
  if (origin.rfind("https://", 0) != 0 || origin.size() <= 8 ||
      origin.find_first_of(" ;,'\"\t\r\n/*", 8) != std::string::npos)
    throw std::invalid_argument(std::string(what) + " must be https://host[:port]: " + origin);
  return origin;
}

}  // namespace

#ifndef QIR_EXTRA_MEDIA_ORIGINS
// Empty by default: no media origins beyond the server's.
#define QIR_EXTRA_MEDIA_ORIGINS ""
#endif

std::string contentSecurityPolicy(std::string_view serverOrigin) {
  return contentSecurityPolicy(serverOrigin, QIR_EXTRA_MEDIA_ORIGINS);
}

std::string contentSecurityPolicy(std::string_view serverOrigin, std::string_view extraMediaOrigins) {
  const std::string origin = checkedOrigin(serverOrigin, "server origin");
  std::string media = "'self' data: blob: " + origin;
  size_t at = 0;
  while (at < extraMediaOrigins.size()) {
    const size_t end = std::min(extraMediaOrigins.find_first_of(" ,", at), extraMediaOrigins.size());
    if (end > at) media += " " + checkedOrigin(extraMediaOrigins.substr(at, end - at), "media origin");
    at = end + 1;
  }
  const std::string wss = "wss://" + origin.substr(8);
  return "default-src 'self'; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "connect-src 'self' " +
         origin + " " + wss +
         " data: blob:; "
         "img-src " +
         media +
         "; "
         "media-src " +
         media +
         "; "
         "font-src 'self' data:; "
         "worker-src 'self' blob:; "
         "object-src 'none'; "
         "frame-src 'none'; "
         "base-uri 'none'; "
         "form-action 'none'";
}

std::string withContentSecurityPolicy(std::string_view html, std::string_view policy) {
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escapeAttribute(policy) + "\">";
  size_t at = afterOpeningTag(html, "head");
  std::string out(html);
  // Placed right after the opening head tag, ahead of any script or stylesheet the head holds.
  if (at != std::string::npos) return out.insert(at, meta);
  // No head element: open one right after <html>, or before everything.
  at = afterOpeningTag(html, "html");
  // With no html tag either, the new head goes at position 0.
  return out.insert(at == std::string::npos ? 0 : at, "<head>" + meta + "</head>");
}

}  // namespace qir::assets
