// Response bodies served on the application origin: which requests get them, and the reply device
// the browser reads them from.
#include "app/body_route.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace {

using qir::app::BodyReplyDevice;
using qir::app::BodyRouteAccess;

TEST(BodyRoute, OnlyAnAddressUnderTheBodyPathOfTheApplicationHasAToken) {
  const struct {
    const char* url;
    std::optional<std::string> token;
  } cases[] = {
      {"qir://app/http-body/0123abcd", "0123abcd"},   {"qir://app/http-body/", std::nullopt},
      {"qir://app/http-body", std::nullopt},          {"qir://app/http-body/a/b", std::nullopt},
      {"qir://app/http-body/abc?x=1", std::nullopt},  {"qir://app/http-body/abc#x", std::nullopt},
      {"qir://app/index.html", std::nullopt},         {"qir://app/other/http-body/abc", std::nullopt},
      {"qir://other/http-body/abc", std::nullopt},    {"qir://app:81/http-body/abc", std::nullopt},
      {"qir://user@app/http-body/abc", std::nullopt}, {"https://app/http-body/abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(qir::app::bodyRouteToken(QUrl(QString::fromLatin1(c.url))), c.token) << c.url;
  EXPECT_EQ(qir::app::bodyRouteBase(), "qir://app/http-body/");
}

TEST(BodyRoute, OnlyGetFromTheApplicationsOwnPagesIsServed) {
  const struct {
    const char* method;
    const char* initiator;
    BodyRouteAccess expected;
  } cases[] = {
      {"GET", "qir://app", BodyRouteAccess::Serve},
      {"HEAD", "qir://app", BodyRouteAccess::Deny},
      {"POST", "qir://app", BodyRouteAccess::Deny},
      {"GET", "", BodyRouteAccess::Deny},  // typed or opened with no page behind it
      {"GET", "https://localhost:3010", BodyRouteAccess::Deny},
      {"GET", "qir://other", BodyRouteAccess::Deny},
      {"GET", "qir://app:81", BodyRouteAccess::Deny},
      {"GET", "null", BodyRouteAccess::Deny},  // an opaque origin, e.g. a sandboxed frame
      {"GET", "file:///", BodyRouteAccess::Deny},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qir::app::bodyRouteAccess(c.method, QUrl(QString::fromLatin1(c.initiator))), c.expected)
        << c.method << " " << c.initiator;
  }
}

// A stream fed by the test: pieces, then the end or a failure.
class FakeStream : public qir::http::BodyStream {
 public:
  // The mutex guards every field, since push may come from another thread. read returns -1 once
  // failed and 0 while no bytes are queued, marking the reader as waiting only if the end has not
  // come. A piece longer than max is handed over in parts.
  long long read(char* out, std::size_t max) override {
    std::lock_guard lock(mutex);
    ++reads;
    if (failed) return -1;
    if (pieces.empty()) {
      if (!ended) waiting = true;
      return 0;
    }
    std::string& front = pieces.front();
    const std::size_t n = std::min(max, front.size());
    std::copy_n(front.data(), n, out);
    front.erase(0, n);
    if (front.empty()) pieces.pop_front();
    return static_cast<long long>(n);
  }
  // The end is only reached after the end is pushed, with no failure, and once every byte has been
  // read.
  bool atEnd() override {
    std::lock_guard lock(mutex);
    return ended && !failed && pieces.empty();
  }
  std::optional<std::uint64_t> contentLength() override { return length; }
  // The count lets a test see that the device set a wake-up and later cleared it.
  void setWakeUp(std::function<void()> f) override {
    std::lock_guard lock(mutex);
    wakeUp = std::move(f);
    ++wakeUpSets;
  }
  // As the transfer does: more bytes (or the end), then a wake-up for a reader that waits.
  void push(std::string bytes, bool end = false, bool fail = false) {
    // The wake-up is copied under the lock and called after it is released, so the callback can
    // call read without deadlocking on the non-recursive mutex.
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex);
      if (!bytes.empty()) pieces.push_back(std::move(bytes));
      ended = ended || end;
      failed = failed || fail;
      if (waiting) wake = wakeUp;
      waiting = false;
    }
    if (wake) wake();
  }

  std::mutex mutex;
  std::deque<std::string> pieces;
  bool ended = false;
  bool failed = false;
  bool waiting = false;
  int reads = 0;
  int wakeUpSets = 0;
  std::optional<std::uint64_t> length;
  std::function<void()> wakeUp;
};

// Trace: the first empty read leaves the stream waiting, so pushing 300 bytes fires readyRead
// once. The 468-byte push finds no waiter, so the count stays at 1. The loop takes 768 bytes as
// seven reads of 100 and one of 68. Its closing empty read waits again, so pushing the end fires
// readyRead a second time.
TEST(BodyReplyDevice, HandsOverEveryByteValueAndEndsOnlyAtTheEnd) {
  auto stream = std::make_shared<FakeStream>();
  stream->length = 3 * 256;
  BodyReplyDevice device(stream);
  EXPECT_TRUE(device.isOpen());
  EXPECT_TRUE(device.isReadable());
  EXPECT_FALSE(device.isSequential());  // the browser finishes replies of random-access devices only
  EXPECT_FALSE(device.seek(5));
  EXPECT_EQ(device.size(), 3 * 256);  // the browser takes it as the reply's length
  int readyReads = 0;
  QObject::connect(&device, &QIODevice::readyRead, [&] { ++readyReads; });

  std::string expected;
  for (int i = 0; i < 3 * 256; ++i) expected.push_back(static_cast<char>(i % 256));
  std::string got;
  char buffer[100];
  // Nothing there yet: 0 bytes, and not the end.
  EXPECT_EQ(device.read(buffer, sizeof buffer), 0);
  EXPECT_FALSE(device.atEnd());
  stream->push(expected.substr(0, 300));
  EXPECT_EQ(readyReads, 1);
  stream->push(expected.substr(300, 468));  // nobody waits: no second wake-up
  EXPECT_EQ(readyReads, 1);
  // The loop stops at the first 0, and that read leaves the stream waiting for the next push.
  for (qint64 n; (n = device.read(buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  EXPECT_FALSE(device.atEnd());
  stream->push({}, true);
  EXPECT_EQ(readyReads, 2);
  EXPECT_EQ(device.read(buffer, sizeof buffer), 0);
  EXPECT_TRUE(device.atEnd());
  EXPECT_TRUE(got == expected) << got.size() << " bytes";
}

// A failure pushed after no bytes or after 10 bytes makes read return -1 and atEnd stay false.
// Without a content length, size is 0.
TEST(BodyReplyDevice, ABodyCutShortReadsAsAnErrorNotAsTheEnd) {
  for (const bool afterBytes : {false, true}) {
    SCOPED_TRACE(afterBytes);
    auto stream = std::make_shared<FakeStream>();
    BodyReplyDevice device(stream);
    EXPECT_EQ(device.size(), 0);  // no length given: none claimed
    char buffer[16];
    if (afterBytes) {
      stream->push("0123456789");
      EXPECT_EQ(device.read(buffer, sizeof buffer), 10);
    }
    EXPECT_EQ(device.read(buffer, sizeof buffer), 0);
    stream->push({}, false, true);
    EXPECT_EQ(device.read(buffer, sizeof buffer), -1);
    EXPECT_FALSE(device.atEnd());
  }
}

// Two sets are expected, one at construction and one clearing it at destruction, and a use count
// of 1 shows the device let go of the stream. The late push then finds no callback to call.
TEST(BodyReplyDevice, LetsGoOfTheStreamsWakeUpWhenDeleted) {
  auto stream = std::make_shared<FakeStream>();
  {
    BodyReplyDevice device(stream);
    EXPECT_TRUE(static_cast<bool>(stream->wakeUp));
  }
  EXPECT_FALSE(static_cast<bool>(stream->wakeUp));
  EXPECT_EQ(stream->wakeUpSets, 2);
  EXPECT_EQ(stream.use_count(), 1);
  stream->push("late", true);  // reaches no deleted device
}

}  // namespace
