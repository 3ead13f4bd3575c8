#pragma once

#include "aes_gcm_protector.h"
#include "common/result.h"

#include <filesystem>

namespace qir::platform {

// Reads the master key from `file`, or creates it (32 random bytes, mode 0600, its folder 0700)
// when the file does not exist. Fails when the file cannot be read, written, or is malformed
// (a malformed file is left alone: replacing it would orphan every value sealed under it).
Result<MasterKey> loadOrCreateKeyFile(const std::filesystem::path& file);

// The per-user master keys, sealing key first: the keychain entry when a keychain is reachable,
// else the key file under appConfigFolder(). A key already in the file is copied into a reachable
// keychain that has none; a file key that differs from the keychain's is kept for unsealing.
// The keychain is only tried with a running QCoreApplication and a session bus, and waited for
// at most a few seconds.
std::vector<MasterKey> userMasterKeys();

}  // namespace qir::platform
