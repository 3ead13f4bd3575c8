#pragma once

#include "common/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qir::http {

class UrlScope;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request as http_open accepted it; the URL is on the scope and normalised.
struct RequestSpec {
  std::string method;
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
  long maxRedirections = 10;
  std::optional<long> connectTimeoutMs;
};

// http_open's `request` argument, or the error text (argument errors name the argument and the
// command; a URL outside the scope gives the scope error).
Result<RequestSpec> parseOpenArgs(const nlohmann::json& args, const UrlScope& scope);

// The `id` argument of the other commands, or the error text.
Result<std::uint64_t> parseIdArg(const nlohmann::json& args, std::string_view command);

// http_read_body's optional `encoding`: true for "base64" (dense chunks), false when absent,
// null or "array" (chunks as lists of byte values); the error text otherwise.
Result<bool> parseEncodingArg(const nlohmann::json& args);

// http_send's optional `body`: true for "url" (the head carries an address to read the body from),
// false when absent, null or "chunks"; the error text otherwise.
Result<bool> parseBodyModeArg(const nlohmann::json& args);

// http_append_body's part: the decoded `data_base64` and the byte `offset` it starts at.
struct BodyPart {
  std::size_t offset = 0;
  std::string bytes;
};
Result<BodyPart> parseAppendArgs(const nlohmann::json& args);

// Removes the headers that describe a request body (after a redirection that drops the body).
void dropBodyHeaders(HeaderList& headers);

std::string lowerAscii(std::string text);
std::string trim(const std::string& text);
// The standard reason phrase of a status code ("" when unknown).
std::string canonicalReason(long status);

}  // namespace qir::http
