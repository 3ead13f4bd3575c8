/*
 * Turns the JSON arguments of the bridge commands into a RequestSpec, a BodyPart, an id or a mode
 * flag, and turns each refusal into a Result error whose text names the argument and the command.
 * parseOpenArgs does most of the checking: the method must be a token and is upper-cased, the URL
 * must pass the UrlScope, and headers must pass the token and transport-header rules. The body
 * comes from a byte list or from base64, never both, and redirection and connect limits are
 * bounded. nonNegativeInteger is the one rule for every integer argument. The text helpers at the
 * end work on ASCII only.
 */
#include "http_request.h"

#include "base64.h"
#include "url_scope.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qir::http {
namespace {

using json = nlohmann::json;

// Setting bit 0x20 maps 'A'..'Z' onto 'a'..'z', so one range test covers both cases, and no
// non-letter lands in that range. Bytes of 0x80 and above are never token characters.
bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return isTokenChar(c); });
}

// Headers that belong to the transport; a page cannot set them in a browser either.
bool transportHeader(const std::string& lowerName) {
  static const std::array<const char*, 7> names = {
      "host", "content-length", "transfer-encoding", "connection", "expect", "upgrade", "te"};
  return std::find(names.begin(), names.end(), lowerName) != names.end();
}

std::string argError(std::string_view arg, std::string_view command, const std::string& detail) {
  return "invalid args `" + std::string(arg) + "` for command `" + std::string(command) + "`: " + detail;
}

// Every whole number from 0 up to INT64_MAX is accepted, whether JSON stored it as unsigned,
// signed or floating. A float must be finite and whole and at most 9e15, below 2^53, where every
// whole double is exact. For example, 3.0 gives 3, while 2.5, -1 and 1e16 give nullopt.
std::optional<std::int64_t> nonNegativeInteger(const json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return v >= 0 ? std::optional<std::int64_t>(v) : std::nullopt;
  }
  if (value.is_number_float()) {
    const double v = value.get<double>();
    if (!std::isfinite(v) || v < 0 || v != std::floor(v) || v > 9.0e15) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

}  // namespace

Result<RequestSpec> parseOpenArgs(const json& args, const UrlScope& scope) {
  const auto refuse = [](const std::string& detail) { return fail(argError("request", "http_open", detail)); };
  // The contains check must come first, because operator[] on a const json with a missing key is
  // not defined.
  if (!args.is_object() || !args.contains("request")) return refuse("missing required key request");
  const json& request = args["request"];
  if (!request.is_object()) return refuse("expected an object");

  RequestSpec spec;
  if (!request.contains("method") || !request["method"].is_string()) return refuse("`method` must be a text");
  spec.method = request["method"].get<std::string>();
  if (!isToken(spec.method)) return refuse("invalid method `" + spec.method + "`");
  // Only ASCII lowercase is shifted, for example "get" becomes "GET". isToken has already limited
  // the method to ASCII.
  std::transform(spec.method.begin(), spec.method.end(), spec.method.begin(),
                 [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });

  if (!request.contains("url") || !request["url"].is_string()) return refuse("`url` must be a text");
  const std::string url = request["url"].get<std::string>();
  auto allowed = scope.check(url);
  // A URL outside the scope gets kScopeError followed by the URL, not the argError format. The
  // stored URL is the one check returned, not the raw text.
  if (!allowed) return fail(std::string(kScopeError) + url);
  spec.url = *allowed;

  if (request.contains("headers") && !request["headers"].is_null()) {
    const json& headers = request["headers"];
    if (!headers.is_array()) return refuse("`headers` must be a list of [name, value] text pairs");
    for (const json& pair : headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return refuse("`headers` must be a list of [name, value] text pairs");
      }
      std::string name = pair[0].get<std::string>();
      std::string value = pair[1].get<std::string>();
      if (!isToken(name)) return refuse("invalid header name `" + name + "`");
      // The std::string is built with length 3 so the NUL byte is among the characters searched
      // for. A plain literal would end at the NUL and only find CR and LF.
      if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        return refuse("invalid value for header `" + name + "`");
      }
      if (transportHeader(lowerAscii(name))) return refuse("header `" + name + "` cannot be set");
      // The name keeps the case it was given. Repeated names are kept in order. The value is
      // trimmed only after the CR/LF/NUL check, so inner spaces stay.
      spec.headers.emplace_back(std::move(name), trim(value));
    }
  }

  if (request.contains("data") && !request["data"].is_null()) {
    const json& data = request["data"];
    if (!data.is_array()) return refuse("`data` must be a list of byte values or null");
    std::string body;
    body.reserve(data.size());
    for (const json& byte : data) {
      const auto v = nonNegativeInteger(byte);
      // Each entry must be a whole number from 0 to 255. For example, 256, -1, 1.5 or "7" refuses
      // the whole list.
      if (!v || *v > 255) return refuse("`data` must be a list of byte values or null");
      body.push_back(static_cast<char>(*v));
    }
    spec.body = std::move(body);
  }

  // The dense form of the same bytes: one base64 text instead of a list of numbers.
  if (request.contains("data_base64") && !request["data_base64"].is_null()) {
    // A null `data` was skipped above, so `data: null` together with `data_base64` is accepted.
    if (spec.body) return refuse("give either `data` or `data_base64`, not both");
    const json& data = request["data_base64"];
    if (!data.is_string()) return refuse("`data_base64` must be a base64 text or null");
    auto body = base64Decode(data.get_ref<const std::string&>());
    if (!body) return refuse("`data_base64` is not valid base64");
    spec.body = std::move(*body);
  }

  if (request.contains("max_redirections") && !request["max_redirections"].is_null()) {
    const auto v = nonNegativeInteger(request["max_redirections"]);
    if (!v) return refuse("`max_redirections` must be a non-negative integer");
    // Any count above 1000 is stored as 1000, so a huge value cannot overflow long.
    spec.maxRedirections = static_cast<long>(std::min<std::int64_t>(*v, 1000));
  }
  if (request.contains("connect_timeout_ms") && !request["connect_timeout_ms"].is_null()) {
    const json& value = request["connect_timeout_ms"];
    if (!value.is_number() || !(value.get<double>() >= 0) || !std::isfinite(value.get<double>())) {
      return refuse("`connect_timeout_ms` must be a non-negative number of milliseconds");
    }
    // curl reads 0 as "its default"; the smallest real limit is 1 ms.
    const double ms = std::ceil(value.get<double>());
    // The value is rounded up, then clamped into 1..2147483647. For example, 0 becomes 1, 2.3
    // becomes 3, and 1e12 becomes 2147483647.
    spec.connectTimeoutMs = static_cast<long>(std::clamp(ms, 1.0, 2147483647.0));
  }
  return spec;
}

// The id may be 0 here. http_bridge.cpp starts nextId at 1, so such an id then matches no request.
Result<std::uint64_t> parseIdArg(const json& args, std::string_view command) {
  if (!args.is_object() || !args.contains("id")) return fail(argError("id", command, "missing required key id"));
  const auto v = nonNegativeInteger(args["id"]);
  if (!v) return fail(argError("id", command, "expected a non-negative integer"));
  return static_cast<std::uint64_t>(*v);
}

// The result is true for dense base64 chunks. A missing or null encoding means byte-value arrays,
// the same as "array", and any other value is refused.
Result<bool> parseEncodingArg(const json& args) {
  const auto it = args.find("encoding");
  if (it == args.end() || it->is_null()) return false;
  if (it->is_string() && *it == "base64") return true;
  if (it->is_string() && *it == "array") return false;
  return fail(argError("encoding", "http_read_body", "expected \"base64\", \"array\" or null"));
}

// The result is true when the page wants a `body_url`. A missing or null `body` means chunks, the
// same as "chunks".
Result<bool> parseBodyModeArg(const json& args) {
  const auto it = args.find("body");
  if (it == args.end() || it->is_null()) return false;
  if (it->is_string() && *it == "url") return true;
  if (it->is_string() && *it == "chunks") return false;
  return fail(argError("body", "http_send", "expected \"url\", \"chunks\" or null"));
}

// Both keys are required. The offset is checked here only for form; http_bridge.cpp compares it
// with the bytes already held.
Result<BodyPart> parseAppendArgs(const json& args) {
  constexpr std::string_view command = "http_append_body";
  BodyPart part;
  const auto offset = args.find("offset");
  const auto v = offset == args.end() ? std::nullopt : nonNegativeInteger(*offset);
  if (!v) return fail(argError("offset", command, "expected the non-negative byte offset of the part"));
  part.offset = static_cast<std::size_t>(*v);
  const auto data = args.find("data_base64");
  if (data == args.end() || !data->is_string()) return fail(argError("data_base64", command, "expected a base64 text"));
  auto bytes = base64Decode(data->get_ref<const std::string&>());
  if (!bytes) return fail(argError("data_base64", command, "not valid base64"));
  part.bytes = std::move(*bytes);
  return part;
}

// Removes the four content-* headers whatever their case, and keeps the order of the rest. Other
// content-* names, such as content-length, are left alone.
void dropBodyHeaders(HeaderList& headers) {
  std::erase_if(headers, [](const auto& header) {
    const std::string name = lowerAscii(header.first);
    return name == "content-type" || name == "content-encoding" || name == "content-language" ||
           name == "content-location";
  });
}

// Takes its own copy and changes only ASCII 'A'..'Z', so UTF-8 bytes pass through unchanged.
std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// Only spaces and tabs are stripped. A value made only of them becomes an empty string.
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Any status not listed, such as 418 or 599, gets an empty string.
std::string canonicalReason(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

}  // namespace qir::http
