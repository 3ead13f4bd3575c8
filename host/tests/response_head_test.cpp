// Response head lines and redirection rules of the HTTP bridge, without a server.
#include "http/response_head.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace qir::http;

// A line with a protocol version becomes a StatusLine. The reason may be missing (as in "HTTP/2
// 204"), keeps its inner double space, loses its trailing space, and a 100 status still counts.
TEST(ResponseHead, StatusLinesStartAHead) {
  struct Case {
    std::string line;
    long status;
    std::string reason;
  };
  for (const auto& c :
       {Case{"HTTP/1.1 200 OK\r\n", 200, "OK"}, Case{"HTTP/2 204\r\n", 204, ""},
        Case{"HTTP/1.1 404 Not  Found \r\n", 404, "Not  Found"}, Case{"HTTP/1.1 100 Continue\r\n", 100, "Continue"}}) {
    const HeadLine parsed = parseHeadLine(c.line);
    const auto* status = std::get_if<StatusLine>(&parsed);
    ASSERT_NE(status, nullptr) << c.line;
    EXPECT_EQ(status->status, c.status) << c.line;
    EXPECT_EQ(status->reason, c.reason) << c.line;
  }
}

// Names come back lower-cased and values are trimmed of spaces and tabs. Only the first colon
// splits, so "/next?a=b:c" keeps its later colon. Values that are not valid UTF-8 are re-encoded
// byte by byte as Latin-1, so 0xE9 becomes C3 A9.
TEST(ResponseHead, FieldsAreLowerCasedTrimmedAndGivenAsUtf8) {
  struct Case {
    std::string line;
    std::string name;
    std::string value;
  };
  for (const auto& c : {
           Case{"Content-Type: text/plain\r\n", "content-type", "text/plain"},
           Case{"X-Empty:\r\n", "x-empty", ""},
           Case{"X-Spaced: \t a b \t\r\n", "x-spaced", "a b"},
           Case{"Location: /next?a=b:c\r\n", "location", "/next?a=b:c"},
           Case{"X-Utf8: \xD0\x9F\xD1\x80\xD0\xB8\r\n", "x-utf8", "\xD0\x9F\xD1\x80\xD0\xB8"},
           // An overlong form is not UTF-8: the bytes are read as Latin-1 ("aÀ¯b"), never replaced.
           Case{"X-Bytes: a\xC0\xAF"
                "b\r\n",
                "x-bytes",
                "a\xC3\x80\xC2\xAF"
                "b"},
           Case{"X-Latin1: caf\xE9\r\n", "x-latin1", "caf\xC3\xA9"},
       }) {
    const HeadLine parsed = parseHeadLine(c.line);
    const auto* field = std::get_if<HeaderField>(&parsed);
    ASSERT_NE(field, nullptr) << c.line;
    EXPECT_EQ(field->name, c.name) << c.line;
    EXPECT_EQ(field->value, c.value) << c.line;
  }
}

// A bare CRLF or LF ends the head. Lines with no colon, an empty name, or a leading space or tab
// are SkippedLine, not errors.
TEST(ResponseHead, BlankLineEndsTheHeadAndNamelessLinesAreSkipped) {
  EXPECT_TRUE(std::holds_alternative<EndOfHead>(parseHeadLine("\r\n")));
  EXPECT_TRUE(std::holds_alternative<EndOfHead>(parseHeadLine("\n")));
  for (const char* line : {"no colon here\r\n", ": no name\r\n", " folded: continuation\r\n", "\tfolded\r\n"}) {
    EXPECT_TRUE(std::holds_alternative<SkippedLine>(parseHeadLine(line))) << line;
  }
}

// The table expects 301 and 302 to turn POST into GET and drop the body while PUT and GET pass
// through. 303 turns POST, PUT and DELETE into GET but keeps HEAD, and 307 and 308 keep both
// method and body.
TEST(ResponseHead, RedirectionsChangeTheMethodLikeBrowsers) {
  struct Case {
    long status;
    const char* method;
    const char* next;
    bool keepsBody;
  };
  for (const auto& c :
       {Case{301, "POST", "GET", false}, Case{302, "POST", "GET", false}, Case{303, "POST", "GET", false},
        Case{303, "PUT", "GET", false}, Case{303, "DELETE", "GET", false}, Case{303, "HEAD", "HEAD", true},
        Case{301, "PUT", "PUT", true}, Case{302, "GET", "GET", true}, Case{307, "POST", "POST", true},
        Case{308, "PATCH", "PATCH", true}}) {
    const auto next = requestAfterRedirect(c.status, c.method);
    EXPECT_EQ(next.method, c.next) << c.status << " " << c.method;
    EXPECT_EQ(next.keepsBody, c.keepsBody) << c.status << " " << c.method;
  }
}

}  // namespace
