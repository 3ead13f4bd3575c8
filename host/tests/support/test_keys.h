#pragma once

#include "platform/aes_gcm_protector.h"

namespace qir::testing {

// A fixed master key: every byte `fill`.
inline platform::MasterKey keyOf(std::uint8_t fill) {
  platform::MasterKey key;
  key.fill(fill);
  return key;
}

}  // namespace qir::testing
