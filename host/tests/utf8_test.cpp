// The strict UTF-8 decoder shared by the state store and the HTTP bridge.
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qir::utf8::fromUtf8OrLatin1;
using qir::utf8::isValid;

// Overlong forms, surrogates, code points above U+10FFFF, stray or missing continuation bytes and
// invalid lead bytes are rejected. The empty string and an embedded NUL are accepted.
TEST(Utf8, ValidityFollowsRfc3629) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  for (const auto& c : {
           Case{"empty", "", true},
           Case{"ascii", "plain text", true},
           Case{"cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8", true},
           Case{"three bytes", "\xE2\x82\xAC", true},
           Case{"largest code point", "\xF4\x8F\xBF\xBF", true},
           Case{"embedded nul", std::string("a\0b", 3), true},
           Case{"overlong slash",
                "a\xC0\xAF"
                "b",
                false},
           Case{"overlong nul", "\xC0\x80", false},
           Case{"overlong three bytes", "\xE0\x80\xAF", false},
           Case{"overlong four bytes", "\xF0\x80\x80\xAF", false},
           Case{"surrogate", "\xED\xA0\x80", false},
           Case{"above U+10FFFF", "\xF4\x90\x80\x80", false},
           Case{"lone continuation", "\x80", false},
           Case{"truncated", "\xE2\x82", false},
           Case{"bad continuation",
                "\xD0"
                "A",
                false},
           Case{"invalid lead byte", "\xFF", false},
       }) {
    EXPECT_EQ(isValid(c.bytes), c.valid) << c.name;
  }
}

// The whole string is judged at once. Valid UTF-8 comes back unchanged; otherwise each byte
// becomes the Latin-1 character of that value, encoded in UTF-8, so 0xC0 gives C3 80 and 0xAF
// gives C2 AF.
TEST(Utf8, InvalidTextIsReadAsLatin1AndValidTextStays) {
  EXPECT_EQ(fromUtf8OrLatin1("a\xC0\xAF"
                             "b"),
            "a\xC3\x80\xC2\xAF"
            "b");                                             // "aÀ¯b"
  EXPECT_EQ(fromUtf8OrLatin1("caf\xE9"), "caf\xC3\xA9");      // "café" in Latin-1
  EXPECT_EQ(fromUtf8OrLatin1("caf\xC3\xA9"), "caf\xC3\xA9");  // already UTF-8
  EXPECT_EQ(fromUtf8OrLatin1(""), "");
}

}  // namespace
