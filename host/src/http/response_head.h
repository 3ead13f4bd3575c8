#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace qir::http {

// "HTTP/1.1 404 Not Found": a new response head starts (an interim one or the final one).
struct StatusLine {
  long status = 0;
  std::string reason;  // trimmed; may be empty
};
// "Name: value": the name lower-cased, the value trimmed and given as UTF-8 (bytes that are not
// valid UTF-8 are read as Latin-1).
struct HeaderField {
  std::string name;
  std::string value;
};
// The empty line that ends a head.
struct EndOfHead {};
// A line without a name (folded or malformed): skipped.
struct SkippedLine {};

using HeadLine = std::variant<StatusLine, HeaderField, EndOfHead, SkippedLine>;

// One line of a response head as libcurl hands it over, line break included.
HeadLine parseHeadLine(std::string_view line);

// How the next hop of a redirection is made.
struct RedirectedRequest {
  std::string method;
  bool keepsBody = true;  // false: the body and the headers describing it are dropped
};

// 303 (for anything but HEAD), and 301 or 302 after a POST, continue as a GET without a body,
// as browsers do; every other redirection repeats the method with its body.
RedirectedRequest requestAfterRedirect(long status, std::string_view method);

}  // namespace qir::http
