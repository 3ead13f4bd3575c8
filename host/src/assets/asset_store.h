#pragma once

#include "assets/embedded_file.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qir::assets {

struct Asset {
  std::string path;  // the embedded path that answered the request
  std::string contentType;
  std::string body;  // decompressed bytes
};

// Looks request paths up among embedded files and decompresses the hit on every request.
class AssetStore {
 public:
  explicit AssetStore(std::span<const EmbeddedFile> files);

  // Lookup order: the path, path + ".html", path + "/index.html", then "/index.html".
  // Empty only when not even the index document is embedded. Throws std::runtime_error when
  // the stored data does not decompress.
  std::optional<Asset> find(std::string_view requestPath) const;

  bool contains(std::string_view path) const;

  static std::string_view contentType(std::string_view path);

 private:
  const EmbeddedFile* lookup(std::string_view requestPath) const;

  std::unordered_map<std::string_view, const EmbeddedFile*> byPath_;
};

// Decompresses one embedded file; throws std::runtime_error on corrupt data.
std::string decompress(const EmbeddedFile& file);

}  // namespace qir::assets
