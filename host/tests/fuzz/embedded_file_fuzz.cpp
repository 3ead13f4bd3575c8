// Embedded interface files. Even first byte: the rest is a request path, looked up among a few
// files; the answer is always one of them (the index document at worst), with its own bytes and
// type. Odd first byte: the rest is a stored stream of a claimed size, which either decompresses
// to exactly that size or is refused with runtime_error.
#include "assets/asset_store.h"

#include <brotli/encode.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Original {
  std::string_view path;
  std::string_view text;
};

constexpr std::array<Original, 5> kOriginals{{
    {"/index.html", "<!doctype html><title>index</title>"},
    {"/about.html", "<p>about</p>"},
    {"/docs/index.html", "<p>docs</p>"},
    {"/assets/app-1a2b.js", "console.log(1)"},
    {"/assets/app-1a2b.css", ""},
}};

struct Fixture {
  std::vector<std::vector<std::uint8_t>> streams;
  std::vector<qir::assets::EmbeddedFile> files;
  Fixture() {
    for (const auto& o : kOriginals) {
      std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(o.text.size()) + 16);
      size_t size = out.size();
      if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, o.text.size(),
                                 reinterpret_cast<const std::uint8_t*>(o.text.data()), &size, out.data()))
        __builtin_trap();
      out.resize(size);
      streams.push_back(std::move(out));
    }
    for (size_t i = 0; i < kOriginals.size(); ++i)
      files.push_back({kOriginals[i].path, streams[i].data(), streams[i].size(), kOriginals[i].text.size()});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Fixture fixture;
  static const qir::assets::AssetStore store(fixture.files);
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  if (data[0] % 2 == 0) {
    const auto asset = store.find(rest);
    if (!asset) __builtin_trap();  // the index document is always there to answer
    bool known = false;
    for (const auto& o : kOriginals)
      if (o.path == asset->path) known = asset->body == o.text;
    if (!known) __builtin_trap();
    if (asset->contentType != qir::assets::AssetStore::contentType(asset->path)) __builtin_trap();
    return 0;
  }

  if (rest.size() < 2) return 0;
  const size_t claimed = (static_cast<std::uint8_t>(rest[0]) << 8 | static_cast<std::uint8_t>(rest[1])) % 4096;
  const std::string_view stream = rest.substr(2);
  const qir::assets::EmbeddedFile file{"/fuzzed.bin", reinterpret_cast<const unsigned char*>(stream.data()),
                                       stream.size(), claimed};
  try {
    if (qir::assets::decompress(file).size() != claimed) __builtin_trap();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
