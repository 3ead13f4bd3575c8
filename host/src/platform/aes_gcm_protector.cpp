/*
 * Seals strings with AES-256-GCM into base64 text and opens them again, with keys fetched lazily
 * through keys(). protect() lays out the version byte, a fresh random nonce, the ciphertext and
 * the tag in one buffer and base64-encodes it. unprotect() decodes strictly, checks size and
 * version, then tries openWith() with each key in turn. The version byte is fed to GCM as
 * associated data on both sides, so an altered version byte makes every key fail.
 */
#include "aes_gcm_protector.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>
#include <vector>

namespace qir::platform {
namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// 29 bytes are added to every plaintext: version, nonce and tag. A 10-byte plaintext gives a
// 39-byte buffer and 52 base64 characters.
constexpr std::size_t kOverhead = 1 + kNonceSize + kTagSize;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string base64Encode(const std::vector<std::uint8_t>& bytes) {
  // Four characters for each started group of three bytes; n is the count EVP_EncodeBlock reports,
  // and the string is resized to it.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Strict standard base64 with padding; nullopt on anything else.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  // Empty input, a length that is not a multiple of four, and a length past INT_MAX
  // (EVP_DecodeBlock takes an int) are refused before decoding.
  if (text.empty() || text.size() % 4 != 0 || text.size() > INT_MAX) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // '=' counts as padding only in the last two places, and in the second-to-last only when the
    // last character is '=' too; an '=' followed by another character is refused.
    const bool pad = c == '=' && i >= text.size() - 2 && (i == text.size() - 1 || text.back() == '=');
    if (!alnum && c != '+' && c != '/' && !pad) return std::nullopt;
  }
  // EVP_DecodeBlock emits three bytes per four characters and counts padding as zero bytes, so the
  // padding count trims them: an 8-character input ending in '==' gives n = 6 and keeps 4 bytes.
  std::vector<std::uint8_t> out(3 * text.size() / 4);
  const int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

}  // namespace

AesGcmProtector::AesGcmProtector(std::function<std::vector<MasterKey>()> keySource)
    : keySource_(std::move(keySource)) {}

AesGcmProtector::AesGcmProtector(const MasterKey& key) : keys_{key} {}

// Returns keys_ by reference; a protector built from a single key has no source and never asks
// one.
const std::vector<MasterKey>& AesGcmProtector::keys() {
  // Asked again on every call until it answers: a failure (a locked keychain, a full disk) must
  // not last for the rest of the run.
  if (keys_.empty() && keySource_) keys_ = keySource_();
  return keys_;
}

std::optional<std::string> AesGcmProtector::protect(std::string_view plain) {
  const auto& all = keys();
  // The size guard keeps kOverhead plus the plaintext size within the int lengths that OpenSSL
  // takes.
  if (all.empty() || plain.size() > static_cast<std::size_t>(INT_MAX) - kOverhead) return std::nullopt;

  std::vector<std::uint8_t> out(kOverhead + plain.size());
  out[0] = kVersion;
  std::uint8_t* nonce = out.data() + 1;
  std::uint8_t* cipher = nonce + kNonceSize;
  std::uint8_t* tag = cipher + plain.size();
  // A fresh nonce on every call, so no two seals under one key share a nonce.
  if (RAND_bytes(nonce, kNonceSize) != 1) return std::nullopt;

  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int tail = 0;
  // Only the first key seals; any later keys in the list are used for opening only.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, all.front().data(), nonce) != 1)
    return std::nullopt;
  // The version byte is bound to the ciphertext as associated data.
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &len, out.data(), 1) != 1) return std::nullopt;
  if (EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1)
    return std::nullopt;
  // GCM adds no padding, so the ciphertext fills exactly plain.size() bytes ahead of the tag.
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + len, &tail) != 1) return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) return std::nullopt;
  return base64Encode(out);
}

std::optional<std::string> AesGcmProtector::unprotect(std::string_view sealed) {
  const auto& all = keys();
  if (all.empty()) return std::nullopt;
  auto bytes = base64Decode(sealed);
  // Input too short to hold version, nonce and tag, or with another version, fails without trying
  // any key.
  if (!bytes || bytes->size() < kOverhead || (*bytes)[0] != kVersion) return std::nullopt;
  // Keys are tried in list order; a wrong key fails at the tag check, so the first key that
  // authenticates gives the result.
  for (const auto& k : all) {
    if (auto plain = openWith(k, *bytes)) return plain;
  }
  return std::nullopt;
}

// Expects at least kOverhead bytes, as unprotect() checked, and splits them back into nonce,
// ciphertext and the trailing 16-byte tag.
std::optional<std::string> AesGcmProtector::openWith(const MasterKey& key, const std::vector<std::uint8_t>& sealed) {
  const std::vector<std::uint8_t>* bytes = &sealed;

  const std::uint8_t* nonce = bytes->data() + 1;
  const std::uint8_t* cipher = nonce + kNonceSize;
  const std::size_t cipherSize = bytes->size() - kOverhead;
  std::uint8_t tag[kTagSize];
  std::copy_n(cipher + cipherSize, kTagSize, tag);

  std::string plain(cipherSize, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int tail = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1) return std::nullopt;
  // The version byte is passed again as associated data, so it must match what protect() bound.
  if (EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes->data(), 1) != 1) return std::nullopt;
  if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, cipher,
                        static_cast<int>(cipherSize)) != 1)
    return std::nullopt;
  // The expected tag is set before finalising; DecryptFinal fails when it does not match, and the
  // decrypted bytes are then discarded.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1) return std::nullopt;
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) != 1)
    return std::nullopt;
  return plain;
}

}  // namespace qir::platform
