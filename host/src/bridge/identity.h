#pragma once

#include "build_info.h"

namespace qir {

// The application's identity, fixed at build time.
inline constexpr const char* kProductName = "QIR Desktop";
inline constexpr const char* kProductVersion = build::kVersion;  // package.json's
inline constexpr const char* kIdentifier = "ru.qir.desktop";
inline constexpr const char* kWindowLabel = "main";
// The origin the interface is served from.
inline constexpr const char* kAppScheme = "qir";
inline constexpr const char* kAppHost = "app";
inline constexpr const char* kAppOrigin = "qir://app";

}  // namespace qir
