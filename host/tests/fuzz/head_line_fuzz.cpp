// Response head lines: any bytes give one of the four line kinds; header names come out
// lower-cased and never empty, values trimmed of blanks and valid UTF-8 whatever the bytes.
#include "common/utf8.h"
#include "http/response_head.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const qir::http::HeadLine parsed = qir::http::parseHeadLine(line);
  if (const auto* field = std::get_if<qir::http::HeaderField>(&parsed)) {
    if (field->name.empty() || field->name.find(':') != std::string::npos || isBlank(field->name.front()))
      __builtin_trap();
    for (char c : field->name)
      if (c >= 'A' && c <= 'Z') __builtin_trap();
    if (!qir::utf8::isValid(field->value)) __builtin_trap();
    if (!field->value.empty() && (isBlank(field->value.front()) || isBlank(field->value.back()))) __builtin_trap();
  } else if (const auto* status = std::get_if<qir::http::StatusLine>(&parsed)) {
    if (!status->reason.empty() && (isBlank(status->reason.front()) || isBlank(status->reason.back())))
      __builtin_trap();
  }
  const long status = size >= 2 ? (data[0] << 8 | data[1]) % 1000 : 0;
  const auto next = qir::http::requestAfterRedirect(status, line.substr(std::min<std::size_t>(2, size)));
  if (next.method.empty() && size > 2) __builtin_trap();
  return 0;
}
