#pragma once

#include <string>
#include <string_view>

namespace qir::assets {

// The Content-Security-Policy of the application's documents: scripts only from the application
// origin (no eval, no inline script), connections only to the application and the server origin
// over https and wss, images and media also from https:, data: and blob:, no objects, no frames.
std::string contentSecurityPolicy(std::string_view serverOrigin);

// Places the policy as a <meta http-equiv> element at the start of the document's head, so it
// applies before any script element. A policy already in the document stays and both apply.
std::string withContentSecurityPolicy(std::string_view html, std::string_view policy);

}  // namespace qir::assets
