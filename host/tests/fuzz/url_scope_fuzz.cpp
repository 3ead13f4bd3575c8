// URL allow-list: whatever the text, an allowed URL is https or wss on the configured host and
// port without credentials, and checking the normalised URL again allows it unchanged.
#include "http/url_scope.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The host keeps the case it was given in; the comparison with the origin ignores it.
bool onTheServer(std::string url) {
  for (char& c : url)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const std::string o : {"https://chat.example.org:3010", "wss://chat.example.org:3010"}) {
    if (url.rfind(o, 0) == 0 && (url.size() == o.size() || url[o.size()] == '/' || url[o.size()] == '?')) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const qir::http::UrlScope scope("https://chat.example.org:3010");
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto allowed = scope.check(text);
  if (!allowed) return 0;
  if (!onTheServer(*allowed)) __builtin_trap();  // the normalised URL leaves the origin
  const auto again = scope.check(*allowed);
  if (!again || *again != *allowed) __builtin_trap();  // normalising is not stable
  return 0;
}
