// The state file reader: any bytes as desktop_state.json are either read or refused with an
// error, never a crash; after a save that succeeds the value reads back, and after a removal that
// succeeds the entry is gone. Values are sealed by a stand-in protector (hex under a prefix).
#include "platform/data_protector.h"
#include "state/state_store.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kPrefix = "sealed:";
constexpr std::string_view kHex = "0123456789abcdef";

class HexProtector : public qir::platform::DataProtector {
 public:
  std::optional<std::string> protect(std::string_view plain) override {
    std::string out(kPrefix);
    for (unsigned char c : plain) {
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    return out;
  }
  std::optional<std::string> unprotect(std::string_view sealed) override {
    if (sealed.substr(0, kPrefix.size()) != kPrefix || (sealed.size() - kPrefix.size()) % 2 != 0) return std::nullopt;
    std::string out;
    for (size_t at = kPrefix.size(); at < sealed.size(); at += 2) {
      const size_t hi = kHex.find(sealed[at]);
      const size_t lo = kHex.find(sealed[at + 1]);
      if (hi == std::string_view::npos || lo == std::string_view::npos) return std::nullopt;
      out += static_cast<char>(hi << 4 | lo);
    }
    return out;
  }
};

std::filesystem::path makeFolder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qir-state-fuzz-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) __builtin_trap();
  return tmpl;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path folder = makeFolder();
  static qir::state::StateStore store([] { return std::optional(folder); }, std::make_shared<HexProtector>());
  {
    std::ofstream out(folder / qir::state::StateStore::kFileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (const char* key : {"qir.session", "", "theme"}) (void)store.load(key);

  const std::string value = "значение\n\"1\"";
  if (store.save("qir.session", value)) {
    const auto back = store.load("qir.session");
    if (!back || !back.value() || *back.value() != value) __builtin_trap();  // a saved value is lost
    if (store.remove("qir.session")) {
      const auto gone = store.load("qir.session");
      if (!gone || gone.value()) __builtin_trap();  // a removed entry is still there
    }
  }
  return 0;
}
