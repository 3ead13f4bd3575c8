/*
 * Checks how user data is sealed and opened with AES-GCM and where its master keys come from. A
 * protector is built from one key or from a callable that returns a list of keys: it seals with
 * the first key, opens with any of them, and asks the callable again while the list is empty.
 * Sealed text is base64 of a version byte, a 12-byte nonce, the ciphertext and a 16-byte tag. Key
 * file and user data protector tests run inside a TempHome, so the config and data folders they
 * touch are temporary.
 */
#include "platform/aes_gcm_protector.h"
#include "platform/folders.h"
#include "platform/master_key.h"
#include "temp_home.h"
#include "test_keys.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qir::platform::AesGcmProtector;
using qir::platform::MasterKey;
using qir::testing::keyOf;
using qir::testing::readBytes;
using qir::testing::writeBytes;
namespace fs = std::filesystem;

// With AbortOnBase64DecodingErrors, Qt returns an empty array on bad input instead of a partial
// decode.
std::string base64Decode(const std::string& text) {
  return QByteArray::fromBase64(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors).toStdString();
}

std::string base64Encode(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }

TEST(AesGcmProtector, RoundTripsAndSealsWithFreshNonce) {
  AesGcmProtector protector(keyOf(1));
  const std::vector<std::string> plains = {"", "x", "Привет\n\"\\", std::string(100000, '\0')};
  for (const auto& plain : plains) {
    const auto a = protector.protect(plain);
    const auto b = protector.protect(plain);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b) << "nonce reused";
    const std::string raw = base64Decode(*a);
    // GCM adds no padding, so the ciphertext is as long as the plaintext: for "x", 1 + 12 + 1 + 16
    // gives 30 raw bytes.
    ASSERT_EQ(raw.size(), 1 + 12 + plain.size() + 16);
    EXPECT_EQ(raw[0], '\x01');
    // Short plaintexts are skipped because they could turn up in the random nonce or tag by
    // chance, and the empty string is found everywhere.
    if (plain.size() >= 4) {
      EXPECT_EQ(raw.find(plain), std::string::npos);
    }
    EXPECT_EQ(protector.unprotect(*a), plain);
  }
}

TEST(AesGcmProtector, RefusesAlteredForeignAndMalformedText) {
  AesGcmProtector protector(keyOf(1));
  const std::string sealed = *protector.protect("account key");
  const std::string raw = base64Decode(sealed);

  // 28 raw bytes is one short of 1 + 12 + 16 = 29, the smallest sealed value even for an empty
  // plaintext.
  std::vector<std::string> bad = {"", "not base64!", "AAAA", sealed.substr(0, sealed.size() - 4),
                                  base64Encode(raw.substr(0, 28))};
  // Offsets 0, 5, 13 and the last byte hit each part of the layout once; flipping one low bit in
  // any part must get the text refused.
  for (std::size_t i : {std::size_t(0), std::size_t(5), std::size_t(13), raw.size() - 1}) {
    std::string flipped = raw;  // version byte, nonce, ciphertext, tag
    flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
    bad.push_back(base64Encode(flipped));
  }
  for (const auto& text : bad) EXPECT_FALSE(protector.unprotect(text).has_value()) << text;

  AesGcmProtector other(keyOf(2));
  EXPECT_FALSE(other.unprotect(sealed).has_value());
}

TEST(AesGcmProtector, SealsWithFirstKeyAndOpensWithAny) {
  AesGcmProtector oldOnly(keyOf(7));
  const std::string oldSealed = *oldOnly.protect("old");
  // keyOf(8) is listed first, so it seals new values, while keyOf(7) still opens old ones.
  AesGcmProtector both([] { return std::vector<MasterKey>{keyOf(8), keyOf(7)}; });
  EXPECT_EQ(both.unprotect(oldSealed), "old");
  const std::string newSealed = *both.protect("new");
  // A protector that holds only the old key cannot open values sealed with the new one.
  EXPECT_FALSE(oldOnly.unprotect(newSealed).has_value());
  EXPECT_EQ(AesGcmProtector(keyOf(8)).unprotect(newSealed), "new");
}

TEST(AesGcmProtector, WithoutKeyCallsFailAndTheSourceIsAskedAgainUntilItAnswers) {
  int calls = 0;
  bool available = false;
  AesGcmProtector protector([&] {
    ++calls;
    return available ? std::vector<MasterKey>{keyOf(1)} : std::vector<MasterKey>{};
  });
  EXPECT_FALSE(protector.protect("x").has_value());
  EXPECT_FALSE(protector.unprotect(*AesGcmProtector(keyOf(1)).protect("x")).has_value());
  // Each failed call asks the source once, because an empty answer is not kept.
  EXPECT_EQ(calls, 2);

  available = true;  // the keychain is unlocked, the disk has room again
  const auto sealed = protector.protect("x");
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(protector.unprotect(*sealed), "x");
  EXPECT_EQ(calls, 3);  // kept once it is known
}

TEST(KeyFile, CreatedPrivateThenReused) {
  qir::testing::TempHome home;
  const fs::path file = home.root() / "config" / "ru.qir.desktop" / "master.key";
  const auto first = qir::platform::loadOrCreateKeyFile(file);
  ASSERT_TRUE(first.ok()) << first.error().message;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The file must be owner read-write only, its folder owner-only, and the key 32 bytes long, as
  // AES-256 needs.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(fs::file_size(file), 32u);

  // A second call must read back the stored key instead of generating a new one.
  EXPECT_EQ(qir::platform::loadOrCreateKeyFile(file).value(), *first);
  EXPECT_NE(*first, MasterKey{});
}

TEST(KeyFile, MalformedFileIsNeverReplaced) {
  qir::testing::TempHome home;
  const fs::path file = home.root() / "master.key";
  // Five bytes is not a valid 32-byte key, so loading fails and the file keeps what was written.
  writeBytes(file, "short");
  EXPECT_FALSE(qir::platform::loadOrCreateKeyFile(file).ok());
  EXPECT_EQ(readBytes(file), "short");
}

// Without a reachable keychain the key lives in the config folder, outside the data folder,
// and values sealed in one run open in the next.
TEST(UserDataProtector, FallsBackToKeyFileThatSurvivesRestarts) {
  qir::testing::TempHome home;
  const std::string sealed = *qir::platform::makeUserDataProtector()->protect("session");
  const fs::path keyFile = *qir::platform::appConfigFolder() / "master.key";
  EXPECT_TRUE(fs::exists(keyFile));
  EXPECT_NE(keyFile.parent_path(), *qir::platform::appDataFolder());
  EXPECT_EQ(qir::platform::makeUserDataProtector()->unprotect(sealed), "session");
}

TEST(UserDataProtector, UnreachableSessionBusFallsBackToKeyFile) {
  // The session bus points at a socket path that does not exist inside the temp home, so no
  // keychain can be reached.
  qir::testing::TempHome home;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.root() / "no-bus").string()).c_str(), 1);
  int argc = 1;
  char name[] = "protection_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const auto keys = qir::platform::userMasterKeys();
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_EQ(keys.size(), 1u);
  // The single key returned must be the one stored in the config folder's key file.
  EXPECT_EQ(qir::platform::loadOrCreateKeyFile(*qir::platform::appConfigFolder() / "master.key").value(), keys.front());
}

}  // namespace
