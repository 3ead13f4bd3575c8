#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qir::http {

// Standard base64 (RFC 4648 section 4, with padding), as the page's btoa/atob use it.
std::string base64Encode(std::string_view bytes);
// Strict: only the standard alphabet, length a multiple of 4, padding only at the end and
// unused bits zero. nullopt for anything else.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace qir::http
