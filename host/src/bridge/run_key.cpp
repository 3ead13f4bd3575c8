/*
 * Makes the per-run command key by reading 16 random bytes with getrandom and encoding them as
 * text with z85Encode.
 */
#include "bridge/run_key.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qir::bridge {

namespace {
constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
// 85 digits plus the string's terminating null.
static_assert(sizeof kAlphabet == 86);
}  // namespace

std::string z85Encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) throw std::invalid_argument("z85: input size must be a multiple of 4");
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t word = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                         (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char digits[5];
    // Digits are written from the last one back, so the most significant lands first; 85^5 =
    // 4437053125 exceeds 2^32 - 1, so five digits always suffice.
    for (int d = 4; d >= 0; --d) {
      digits[d] = kAlphabet[word % 85];
      word /= 85;
    }
    out.append(digits, 5);
  }
  return out;
}

std::string makeRunKey() {
  std::array<std::uint8_t, 16> raw{};
  size_t filled = 0;
  // getrandom may fill fewer bytes than asked; the loop continues from where it stopped, and an
  // interrupted call is retried.
  while (filled < raw.size()) {
    const ssize_t n = getrandom(raw.data() + filled, raw.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("cannot read the system random source: ") + std::strerror(errno));
    }
    filled += static_cast<size_t>(n);
  }
  return z85Encode(raw);
}

}  // namespace qir::bridge
