// Z85 encoder: for every input whose size is a multiple of 4 the text is 5/4 as long, uses only
// the Z85 alphabet and decodes back to the input; other sizes are refused with invalid_argument.
#include "bridge/run_key.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

std::vector<std::uint8_t> decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (size_t at = 0; at + 5 <= text.size(); at += 5) {
    std::uint64_t word = 0;
    for (size_t i = 0; i < 5; ++i) word = word * 85 + kAlphabet.find(text[at + i]);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  if (size % 4 != 0) {
    try {
      (void)qir::bridge::z85Encode(input);
    } catch (const std::invalid_argument&) {
      return 0;
    }
    __builtin_trap();  // a size that is not a multiple of 4 was encoded
  }
  const std::string text = qir::bridge::z85Encode(input);
  if (text.size() != size / 4 * 5) __builtin_trap();
  if (text.find_first_not_of(kAlphabet) != std::string::npos) __builtin_trap();
  const std::vector<std::uint8_t> back = decode(text);
  if (!std::equal(back.begin(), back.end(), input.begin(), input.end())) __builtin_trap();
  return 0;
}
