#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qir::bridge {

// Z85 (ZeroMQ base-85): every 4 bytes, read as a big-endian 32-bit word, become 5 characters,
// most significant digit first. Throws std::invalid_argument unless the size is a multiple of 4.
std::string z85Encode(std::span<const std::uint8_t> bytes);

// The per-run command key: 16 bytes from the operating system's random source, Z85-encoded
// (20 characters). Throws std::runtime_error when the random source fails.
std::string makeRunKey();

}  // namespace qir::bridge
