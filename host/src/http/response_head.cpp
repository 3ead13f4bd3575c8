/*
 * Turns single response-head lines, as libcurl hands them to a header callback, into one of four
 * kinds: a status line, a header field, the end of the head, or a line to skip. It also decides
 * the method of a redirection's next hop and whether that hop keeps the body.
 */
#include "http/response_head.h"

#include "common/utf8.h"
#include "http/http_request.h"

#include <cstdlib>

namespace qir::http {

HeadLine parseHeadLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return EndOfHead{};

  if (line.substr(0, 5) == "HTTP/") {
    StatusLine status;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      const std::string rest(line.substr(space + 1));
      // For "HTTP/1.1 404 Not Found", rest is "404 Not Found", strtol gives 404 and the reason is
      // "Not Found". For "HTTP/2 404", rest is "404", so the reason stays empty. A status line
      // with no space keeps status 0.
      status.status = std::strtol(rest.c_str(), nullptr, 10);
      const auto reasonAt = rest.find(' ');
      if (reasonAt != std::string::npos) status.reason = trim(rest.substr(reasonAt + 1));
    }
    return status;
  }

  const auto colon = line.find(':');
  // A line that starts with a space or tab is a folded continuation, and a colon at position 0
  // means the line has no name.
  if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t') {
    return SkippedLine{};
  }
  return HeaderField{lowerAscii(std::string(line.substr(0, colon))),
                     utf8::fromUtf8OrLatin1(trim(std::string(line.substr(colon + 1))))};
}

RedirectedRequest requestAfterRedirect(long status, std::string_view method) {
  // POST after 302 becomes GET without a body. PUT after 302 stays PUT and keeps its body. HEAD
  // after 303 stays HEAD.
  const bool toGet = (status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST");
  if (toGet) return RedirectedRequest{"GET", false};
  return RedirectedRequest{std::string(method), true};
}

}  // namespace qir::http
