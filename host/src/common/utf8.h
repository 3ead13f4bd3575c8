#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qir::utf8 {

// Decodes the UTF-8 sequence that starts at text[at] into `codePoint` and returns its length,
// or 0 when it is malformed: a stray continuation byte, a truncated sequence, an overlong form,
// a surrogate (U+D800..U+DFFF) or a value above U+10FFFF (RFC 3629).
std::size_t decode(std::string_view text, std::size_t at, char32_t& codePoint);

// True when the whole text is well-formed UTF-8 by the rules above.
bool isValid(std::string_view text);

// The text itself when it is valid UTF-8, else its bytes read as Latin-1 (each byte one code
// point) and written as UTF-8.
std::string fromUtf8OrLatin1(std::string_view bytes);

}  // namespace qir::utf8
