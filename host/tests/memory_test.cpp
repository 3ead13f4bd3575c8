#include "platform/memory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

#if defined(__GLIBC__)
// Many small blocks freed below one that stays: the allocator keeps the freed pages (nothing is at
// the top of its heap to give back) until it is asked to return them.
TEST(ReturnFreedMemory, GivesBackPagesFreedBelowLiveBlocks) {
  constexpr std::size_t kBlocks = 64 * 1024;
  constexpr std::size_t kBlockSize = 1024;
  std::vector<char*> blocks(kBlocks);
  for (auto& block : blocks) {
    block = static_cast<char*>(std::malloc(kBlockSize));
    std::memset(block, 0x5a, kBlockSize);
  }
  char* pin = static_cast<char*>(std::malloc(kBlockSize));
  std::memset(pin, 0x5a, kBlockSize);
  for (char* block : blocks) std::free(block);

  const long before = residentBytes();
  qir::platform::returnFreedMemory();
  const long after = residentBytes();
  std::free(pin);
  EXPECT_GT(before - after, 32L * 1024 * 1024) << "resident before " << before << ", after " << after;
}
#endif

}  // namespace
