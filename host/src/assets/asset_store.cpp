/*
 * Maps request paths to brotli-compressed embedded files, decompresses the chosen file on each
 * request and names its content type from the extension. The store keys on string views of the
 * files' paths and keeps pointers to the files, so the span given to the constructor must outlive
 * it.
 */
#include "assets/asset_store.h"

#include <brotli/decode.h>

#include <array>
#include <stdexcept>
#include <utility>

namespace qir::assets {

namespace {

constexpr std::string_view kIndex = "/index.html";

// Matched case-insensitively in order, first hit wins: "A.PNG" gives image/png.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".css", "text/css"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain"},
}};

// Only `s` is lower-cased, so every suffix in the table must already be lower case.
bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::string decompress(const EmbeddedFile& file) {
  // Sized to the recorded decompressed size; a stream yielding any other size is treated as
  // corrupt.
  std::string out(file.size, '\0');
  size_t outSize = out.size();
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  // An empty file still has a (tiny) brotli stream; a non-null destination keeps the decoder happy.
  uint8_t scratch = 0;
  if (BrotliDecoderDecompress(file.compressedSize, file.data, &outSize, out.empty() ? &scratch : dst) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      outSize != file.size)
    throw std::runtime_error("embedded file " + std::string(file.path) + " does not decompress");
  return out;
}

AssetStore::AssetStore(std::span<const EmbeddedFile> files) {
  // A path listed twice keeps the later file.
  for (const auto& f : files) byPath_[f.path] = &f;
}

bool AssetStore::contains(std::string_view path) const { return byPath_.contains(path); }

const EmbeddedFile* AssetStore::lookup(std::string_view requestPath) const {
  // An empty path becomes "/" and "about" becomes "/about".
  std::string path(requestPath.empty() ? "/" : requestPath);
  if (path.front() != '/') path.insert(path.begin(), '/');
  // For example, "/docs/" tries "/docs/", "/docs.html", "/docs/index.html" and "/index.html"; for
  // "/" the base stays "/", giving "/", "/.html", "/index.html".
  const std::string base = path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
  for (const std::string& candidate :
       {path, base + ".html", (base == "/" ? std::string() : base) + "/index.html", std::string(kIndex)}) {
    // Any path that matches nothing is answered with the index document, when one is embedded.
    if (auto it = byPath_.find(candidate); it != byPath_.end()) return it->second;
  }
  return nullptr;
}

std::optional<Asset> AssetStore::find(std::string_view requestPath) const {
  const EmbeddedFile* file = lookup(requestPath);
  if (!file) return std::nullopt;
  // The type follows the file that answered, so "/docs" served by "/docs.html" is text/html.
  return Asset{std::string(file->path), std::string(contentType(file->path)), decompress(*file)};
}

std::string_view AssetStore::contentType(std::string_view path) {
  for (const auto& [ext, type] : kTypes)
    if (endsWithNoCase(path, ext)) return type;
  // An unknown or missing extension gives octet-stream.
  return "application/octet-stream";
}

}  // namespace qir::assets
