#pragma once

#include <string>
#include <string_view>

namespace qir::assets {

// The Content-Security-Policy of the application's documents: scripts only from the application
// origin (no eval, no inline script), connections only to the application and the server origin
// over https and wss, images and media only from the application, the server, data: and blob:
// (plus the origins the build names in QIR_EXTRA_MEDIA_ORIGINS), no objects, no frames.
std::string contentSecurityPolicy(std::string_view serverOrigin);

// The same with the extra picture and media origins given: https origins separated by spaces or
// commas. Any origin that is not a plain https://host[:port] throws std::invalid_argument.
std::string contentSecurityPolicy(std::string_view serverOrigin, std::string_view extraMediaOrigins);

// Places the policy as a <meta http-equiv> element at the start of the document's head, so it
// applies before any script element. A policy already in the document stays and both apply.
std::string withContentSecurityPolicy(std::string_view html, std::string_view policy);

}  // namespace qir::assets
