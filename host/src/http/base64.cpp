/*
 * Converts between bytes and standard padded base64. Encoding turns each group of three bytes into
 * four characters, then writes the last partial group in front of the padding already in place.
 * Decoding reverses this through a 256-entry table built at compile time. It refuses any byte
 * outside the alphabet, a length that is not a multiple of 4, misplaced padding and nonzero
 * leftover bits.
 */
#include "base64.h"

#include <array>
#include <cstdint>

namespace qir::http {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeValues() {
  std::array<std::int8_t, 256> values{};
  // Every byte starts at -1, so a single sign test in base64Decode rejects all non-alphabet bytes,
  // '=' included.
  for (auto& v : values) v = -1;
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}

constexpr std::array<std::int8_t, 256> kValues = makeValues();

}  // namespace

std::string base64Encode(std::string_view bytes) {
  // The length is rounded up to whole groups of four and prefilled with '=', so the padding needs
  // no separate writes: four input bytes give 8 characters, the last two of them "==".
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 3 * 3;
  char* o = out.data();
  for (std::size_t i = 0; i < whole; i += 3) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
  }
  const std::size_t rest = bytes.size() - whole;
  if (rest > 0) {
    // A missing second or third byte counts as zero.
    const std::uint32_t v = (in[whole] << 16) | (rest == 2 ? in[whole + 1] << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  // An empty text passes every check and decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // Only the last two characters are checked here; an '=' anywhere else fails the table lookup.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  // For example, "QQ==" gives 4 / 4 * 3 - 2 = 1 byte.
  out.resize(text.size() / 4 * 3 - padding);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  char* o = out.data();
  const std::size_t groups = text.size() / 4;
  for (std::size_t g = 0; g < groups; ++g) {
    const unsigned char* q = in + g * 4;
    const bool last = g + 1 == groups;
    const std::size_t used = last ? 4 - padding : 4;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::int8_t d = 0;
      if (k < used) {
        d = kValues[q[k]];
        if (d < 0) return std::nullopt;
      }
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    *o++ = static_cast<char>(v >> 16);
    if (used > 2) *o++ = static_cast<char>((v >> 8) & 255);
    if (used > 3) *o++ = static_cast<char>(v & 255);
    // Two characters carry 12 bits, but only 8 are used. "QQ==" leaves the low 16 bits of v zero
    // and decodes to 0x41, while "QR==" leaves 0x1000 and is refused.
    if (used == 2 && (v & 0xFFFF) != 0) return std::nullopt;  // stray bits after the last byte
    if (used == 3 && (v & 0xFF) != 0) return std::nullopt;
  }
  return out;
}

}  // namespace qir::http
