/*
 * Checks and decodes UTF-8 one sequence at a time. decode reads the lead byte to find the sequence
 * length and the smallest code point that length may hold. isValid walks the text with decode.
 * fromUtf8OrLatin1 falls back to reading every byte as Latin-1 when any sequence fails.
 */
#include "common/utf8.h"

namespace qir::utf8 {

std::size_t decode(std::string_view text, std::size_t at, char32_t& codePoint) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  if (at >= text.size()) return 0;
  const unsigned char lead = byte(at);
  std::size_t length;
  char32_t smallest;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, smallest = 0x80, codePoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, smallest = 0x800, codePoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, smallest = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
    // For example, C3 A9 gives lead bits 3, then (3 << 6) | 0x29 = 0xE9.
    codePoint = (codePoint << 6) | (byte(at + k) & 0x3F);
  }
  // C0 80 decodes to 0, below the 0x80 a two-byte form must reach, so it is refused as overlong.
  if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

bool isValid(std::string_view text) {
  char32_t codePoint;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = decode(text, at, codePoint);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string fromUtf8OrLatin1(std::string_view bytes) {
  // One bad sequence makes the whole text Latin-1, valid sequences included; byte 0xE9 becomes C3
  // A9.
  if (isValid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace qir::utf8
