#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace qir::assets {

// One file stored in the executable, brotli-compressed.
struct EmbeddedFile {
  std::string_view path;      // absolute request path, e.g. "/assets/index-1a2b.js"
  const unsigned char* data;  // brotli stream
  std::size_t compressedSize;
  std::size_t size;  // size after decompression
};

// The interface files, generated at build time from the configured directory.
std::span<const EmbeddedFile> interfaceFiles();

}  // namespace qir::assets
