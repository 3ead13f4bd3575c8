#include "http/http_bridge.h"
#include "http/base64.h"
#include "tls_test_server.h"

#include "scoped_env.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using qir::http::HttpBridge;
using qir::http::HttpBridgeOptions;
using qir::testing::TlsTestServer;

const std::string kScope = "url not allowed on the configured scope: ";

struct Outcome {
  bool ok = false;
  json value;
};

// A reply that may arrive later, on a worker thread.
class Pending {
 public:
  Pending() : future_(promise_->get_future()) {}
  qir::http::Reply reply() {
    auto promise = promise_;
    return [promise](bool ok, json value) { promise->set_value(Outcome{ok, std::move(value)}); };
  }
  bool ready(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    return future_.wait_for(wait) == std::future_status::ready;
  }
  Outcome get() {
    if (!ready(std::chrono::seconds(30))) {
      ADD_FAILURE() << "no reply within 30 s";
      return Outcome{false, "no reply"};
    }
    return future_.get();
  }

 private:
  std::shared_ptr<std::promise<Outcome>> promise_ = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> future_;
};

Outcome call(HttpBridge& bridge, std::string_view command, const json& args) {
  Pending pending;
  bridge.call(command, args, pending.reply());
  return pending.get();
}

struct Response {
  json head;
  std::string body;
  std::size_t chunks = 0;
};

json request(const std::string& url, const std::string& method = "GET") {
  return json{{"method", method},         {"url", url},
              {"headers", json::array()}, {"data", nullptr},
              {"max_redirections", 4},    {"connect_timeout_ms", 8000}};
}

// Reads a body to its end; every message is a chunk ending in 0, or the lone end byte 1.
std::string readAll(HttpBridge& bridge, std::uint64_t bodyId, std::size_t* chunks = nullptr) {
  std::string body;
  for (;;) {
    const auto read = call(bridge, "http_read_body", {{"id", bodyId}});
    EXPECT_TRUE(read.ok) << read.value;
    if (!read.ok || !read.value.is_array() || read.value.empty()) return body;
    if (read.value == json::array({1})) return body;
    EXPECT_EQ(read.value.back(), 0) << "chunk without the 0 flag";
    for (std::size_t i = 0; i + 1 < read.value.size(); ++i) body.push_back(static_cast<char>(read.value[i].get<int>()));
    if (chunks) ++*chunks;
  }
}

// Reads a body to its end in the dense form: every message is {data_base64, end}; only the
// last one has end=true, and it carries no data.
std::string readAllDense(HttpBridge& bridge, std::uint64_t bodyId, std::size_t* chunks = nullptr) {
  std::string body;
  for (;;) {
    const auto read = call(bridge, "http_read_body", {{"id", bodyId}, {"encoding", "base64"}});
    EXPECT_TRUE(read.ok) << read.value;
    if (!read.ok) return body;
    EXPECT_TRUE(read.value.is_object() && read.value["data_base64"].is_string() && read.value["end"].is_boolean())
        << read.value;
    if (!read.value.is_object()) return body;
    if (read.value["end"] == true) {
      EXPECT_EQ(read.value["data_base64"], "");
      return body;
    }
    const auto bytes = qir::http::base64Decode(read.value["data_base64"].get<std::string>());
    EXPECT_TRUE(bytes.has_value()) << "chunk is not base64";
    EXPECT_FALSE(bytes && bytes->empty()) << "an empty chunk before the end";
    if (bytes) body += *bytes;
    if (chunks) ++*chunks;
  }
}

// Opens and sends; the outcome of http_send.
Outcome send(HttpBridge& bridge, const json& req) {
  const auto opened = call(bridge, "http_open", {{"request", req}});
  if (!opened.ok) return opened;
  return call(bridge, "http_send", {{"id", opened.value}});
}

Response fetch(HttpBridge& bridge, const json& req) {
  Response r;
  const auto sent = send(bridge, req);
  EXPECT_TRUE(sent.ok) << sent.value;
  if (!sent.ok) return r;
  r.head = sent.value;
  r.body = readAll(bridge, sent.value["body_id"].get<std::uint64_t>(), &r.chunks);
  return r;
}

std::string headerValue(const json& head, const std::string& name) {
  for (const auto& pair : head["headers"])
    if (pair[0] == name) return pair[1];
  return "<absent>";
}

class HttpBridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      server = new TlsTestServer();
    } catch (const std::exception& ex) {
      startError = ex.what();
    }
  }
  void SetUp() override { ASSERT_NE(server, nullptr) << startError; }

  static std::string serverOrigin() { return server ? server->origin() : "https://localhost:1"; }
  static HttpBridgeOptions trusting(std::size_t workers) {
    HttpBridgeOptions options;
    options.workers = workers;
    options.extraCaFile = server ? server->caFile().string() : std::string();
    return options;
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  static std::string url(const std::string& path) { return server->origin() + path; }

  // Requests seen by the server, keyed "host path".
  json hits() {
    const auto r = fetch(bridge, request(url("/hits")));
    return json::parse(r.body);
  }

  static TlsTestServer* server;
  static std::string startError;
  HttpBridge bridge{serverOrigin(), trusting(4)};
};

TlsTestServer* HttpBridgeTest::server = nullptr;
std::string HttpBridgeTest::startError;

TEST_F(HttpBridgeTest, AnswersStatusHeadersFinalUrlAndBody) {
  auto req = request(url("/hello"));
  const auto r = fetch(bridge, req);
  EXPECT_EQ(r.head["status"], 200);
  EXPECT_EQ(r.head["status_text"], "OK");
  EXPECT_EQ(r.head["url"], url("/hello"));
  EXPECT_EQ(headerValue(r.head, "x-test"), "yes");
  EXPECT_EQ(headerValue(r.head, "content-type"), "text/plain");
  EXPECT_EQ(r.body, "hello");
  EXPECT_NE(r.head["body_id"], json());
}

// Threads of this process, as the kernel lists them.
std::size_t threadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST_F(HttpBridgeTest, WorkersStartWithTheFirstSentRequestNotBefore) {
  const std::size_t before = threadCount();
  {
    // A bridge that is made, opens a request and goes away without sending starts nothing.
    HttpBridge idle{serverOrigin(), trusting(3)};
    EXPECT_TRUE(call(idle, "http_open", {{"request", request(url("/hello"))}}).ok);
    EXPECT_EQ(threadCount(), before);
  }
  EXPECT_EQ(threadCount(), before);
  HttpBridge used{serverOrigin(), trusting(3)};
  EXPECT_EQ(fetch(used, request(url("/hello"))).body, "hello");
  EXPECT_GE(threadCount(), before + 3);
  EXPECT_EQ(fetch(used, request(url("/hello"))).body, "hello");  // the same workers serve the next one
}

TEST_F(HttpBridgeTest, HeaderBytesThatAreNotUtf8AreReadAsLatin1) {
  const auto r = fetch(bridge, request(url("/header-bytes")));
  EXPECT_EQ(headerValue(r.head, "x-bytes"),
            "a\xC3\x80\xC2\xAF"
            "b");                                                        // "aÀ¯b", never U+FFFD
  EXPECT_EQ(headerValue(r.head, "x-utf8"), "\xD0\x9F\xD1\x80\xD0\xB8");  // "При"
}

TEST_F(HttpBridgeTest, SendsMethodHeadersAndBodyExactly) {
  struct Case {
    std::string method;
    json data;
    json headers;
    std::string expectedContentType;
  };
  std::vector<std::uint8_t> big(1024 * 1024 + 4096);  // past the size where curl would wait for 100-continue
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(big.data(), big.size(), digest);
  std::string bigSha;
  for (unsigned char b : digest) bigSha += "0123456789abcdef"[b >> 4], bigSha += "0123456789abcdef"[b & 15];
  const std::vector<Case> cases = {
      {"POST", json::array({0, 1, 127, 128, 255}), json::array({json::array({"Content-Type", "application/json"})}),
       "application/json"},
      {"POST", json(big), json::array(), "<absent>"},  // no form type, no Expect stall
      {"PUT", json::array({104, 105}), json::array({json::array({"X-Custom", "a b"})}), "<absent>"},
      {"DELETE", nullptr, json::array(), "<absent>"},
      {"PATCH", json::array(), json::array(), "<absent>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " with " + std::to_string(c.data.size()) + " bytes");
    auto req = request(url("/echo"), c.method);
    req["data"] = c.data;
    req["headers"] = c.headers;
    const auto r = fetch(bridge, req);
    const auto echo = json::parse(r.body);
    EXPECT_EQ(echo["method"], c.method);
    if (c.data.size() <= 1024) {
      EXPECT_EQ(echo["body"], c.data.is_null() ? json::array() : c.data);
    } else {
      EXPECT_EQ(echo["length"], c.data.size());
      EXPECT_EQ(echo["sha256"], bigSha) << "upload altered";
    }
    EXPECT_EQ(echo["headers"].value("content-type", "<absent>"), c.expectedContentType);
    EXPECT_FALSE(echo["headers"].contains("expect"));
    if (c.method == "PUT") {
      EXPECT_EQ(echo["headers"]["x-custom"], "a b");
    }
  }

  const auto head = fetch(bridge, request(url("/hello"), "HEAD"));
  EXPECT_EQ(head.head["status"], 200);
  EXPECT_EQ(head.body, "");
}

TEST_F(HttpBridgeTest, StreamsALargeBodyInChunksEndingWithTheFlag) {
  const std::size_t size = 5 * 1024 * 1024 + 13;
  const auto sent = send(bridge, request(url("/big/" + std::to_string(size))));
  ASSERT_TRUE(sent.ok) << sent.value;
  const auto bodyId = sent.value["body_id"].get<std::uint64_t>();
  // Not reading for a while lets the buffer fill, so the download pauses and resumes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::size_t chunks = 0;
  const std::string body = readAll(bridge, bodyId, &chunks);
  ASSERT_EQ(body.size(), size);
  for (std::size_t i = 0; i < size; ++i) {
    if (static_cast<unsigned char>(body[i]) != i % 251) {
      FAIL() << "byte " << i << " differs";
    }
  }
  EXPECT_GT(chunks, 1u);
  // The body is released after its end.
  EXPECT_FALSE(call(bridge, "http_read_body", {{"id", bodyId}}).ok);
}

TEST(Base64Test, EncodesAndDecodesStrictly) {
  using qir::http::base64Decode;
  using qir::http::base64Encode;
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                                   {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xFB\xFF\x00", 3), "+/8A"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.bytes), c.text);
    EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
  }
  for (const std::string bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zm-v", "Zm9v\n", "Zg==Zg==", "====", "Zm 9v"}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
}

// Every byte value goes up as data_base64 and comes back as dense chunks unchanged, in each
// padding length; the array form of the same request says the same.
TEST_F(HttpBridgeTest, EveryByteValueRoundTripsInTheDenseForms) {
  for (const std::size_t extra : {0u, 1u, 2u}) {
    std::string bytes;
    for (int i = 0; i < 256 * 3 + static_cast<int>(extra); ++i) bytes.push_back(static_cast<char>(i % 256));
    SCOPED_TRACE(bytes.size());
    auto req = request(url("/mirror"), "POST");
    req["data_base64"] = qir::http::base64Encode(bytes);
    const auto sent = send(bridge, req);
    ASSERT_TRUE(sent.ok) << sent.value;
    EXPECT_EQ(readAllDense(bridge, sent.value["body_id"].get<std::uint64_t>()), bytes);

    auto asArray = request(url("/mirror"), "POST");
    asArray["data"] = json(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(fetch(bridge, asArray).body, bytes);
  }
  // Both forms at once are refused; so is text that is not base64.
  for (const json& bad : {json{{"data", json::array({1})}, {"data_base64", "AQ=="}}, json{{"data_base64", "AQ="}},
                          json{{"data_base64", json::array({1})}}}) {
    auto req = request(url("/mirror"), "POST");
    req.update(bad);
    const auto opened = call(bridge, "http_open", {{"request", req}});
    EXPECT_FALSE(opened.ok) << bad;
    EXPECT_EQ(opened.value.get<std::string>().rfind("invalid args `request` for command `http_open`: ", 0), 0u)
        << opened.value;
  }
}

TEST_F(HttpBridgeTest, DenseChunksStreamALargeBodyAndEndWithTheFlag) {
  const std::size_t size = 5 * 1024 * 1024 + 13;
  const auto sent = send(bridge, request(url("/big/" + std::to_string(size))));
  ASSERT_TRUE(sent.ok) << sent.value;
  const auto bodyId = sent.value["body_id"].get<std::uint64_t>();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the download pauses and resumes
  std::size_t chunks = 0;
  const std::string body = readAllDense(bridge, bodyId, &chunks);
  ASSERT_EQ(body.size(), size);
  for (std::size_t i = 0; i < size; ++i) {
    if (static_cast<unsigned char>(body[i]) != i % 251) {
      FAIL() << "byte " << i << " differs";
    }
  }
  EXPECT_GT(chunks, 1u);
  EXPECT_FALSE(call(bridge, "http_read_body", {{"id", bodyId}, {"encoding", "base64"}}).ok);

  // A body with nothing in it ends at the first read.
  const auto empty = send(bridge, request(url("/status/204")));
  ASSERT_TRUE(empty.ok) << empty.value;
  const auto read = call(bridge, "http_read_body", {{"id", empty.value["body_id"]}, {"encoding", "base64"}});
  ASSERT_TRUE(read.ok) << read.value;
  EXPECT_EQ(read.value, (json{{"data_base64", ""}, {"end", true}}));
}

// A read hands out at most one chunk of its form's size, however much of the body is buffered.
TEST_F(HttpBridgeTest, ReadsStayWithinTheirFormsChunkSize) {
  const std::size_t size = 5 * 1024 * 1024 + 13;
  for (const bool dense : {false, true}) {
    SCOPED_TRACE(dense ? "base64" : "array");
    const auto sent = send(bridge, request(url("/big/" + std::to_string(size))));
    ASSERT_TRUE(sent.ok) << sent.value;
    json args = {{"id", sent.value["body_id"]}};
    if (dense) args["encoding"] = "base64";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the buffer fill
    std::size_t total = 0;
    for (;;) {
      const auto read = call(bridge, "http_read_body", args);
      ASSERT_TRUE(read.ok) << read.value;
      std::size_t bytes;
      if (dense) {
        if (read.value["end"] == true) break;
        bytes = qir::http::base64Decode(read.value["data_base64"].get<std::string>()).value().size();
        EXPECT_LE(bytes, HttpBridge::kDenseChunkSize);
      } else {
        if (read.value == json::array({1})) break;
        bytes = read.value.size() - 1;
        EXPECT_LE(bytes, HttpBridge::kChunkSize);
      }
      total += bytes;
    }
    EXPECT_EQ(total, size);
  }
}

TEST_F(HttpBridgeTest, DenseReadsOfABodyCutShortEndInAnError) {
  const auto sent = send(bridge, request(url("/truncated")));
  ASSERT_TRUE(sent.ok) << sent.value;
  std::string bytes;
  Outcome read;
  do {
    read = call(bridge, "http_read_body", {{"id", sent.value["body_id"]}, {"encoding", "base64"}});
    if (read.ok) {
      ASSERT_EQ(read.value["end"], false) << "a truncated body was reported complete";
      bytes += qir::http::base64Decode(read.value["data_base64"].get<std::string>()).value_or("?");
    }
  } while (read.ok);
  EXPECT_EQ(bytes, std::string(10, '\x01'));
  EXPECT_EQ(read.value, "error reading response body for url (" + url("/truncated") + ")");
}

TEST_F(HttpBridgeTest, CancelBodyStopsAPendingDenseRead) {
  const auto sent = send(bridge, request(url("/stall-body")));
  ASSERT_TRUE(sent.ok) << sent.value;
  const json id = sent.value["body_id"];
  const auto first = call(bridge, "http_read_body", {{"id", id}, {"encoding", "base64"}});
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.value, (json{{"data_base64", qir::http::base64Encode(std::string(1000, '\x07'))}, {"end", false}}));

  Pending waiting;
  bridge.call("http_read_body", {{"id", id}, {"encoding", "base64"}}, waiting.reply());
  EXPECT_FALSE(waiting.ready(std::chrono::milliseconds(200)));
  EXPECT_TRUE(call(bridge, "http_cancel_body", {{"id", id}}).ok);
  const auto stopped = waiting.get();
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.value, "Request canceled");
  EXPECT_FALSE(call(bridge, "http_read_body", {{"id", id}, {"encoding", "base64"}}).ok);
}

TEST_F(HttpBridgeTest, ABodyCutShortEndsInAnErrorNotTheEndFlag) {
  const auto sent = send(bridge, request(url("/truncated")));
  ASSERT_TRUE(sent.ok) << sent.value;
  std::size_t bytes = 0;
  Outcome read;
  do {
    read = call(bridge, "http_read_body", {{"id", sent.value["body_id"]}});
    if (read.ok) {
      ASSERT_NE(read.value, json::array({1})) << "a truncated body was reported complete";
      bytes += read.value.size() - 1;
    }
  } while (read.ok);
  EXPECT_EQ(bytes, 10u);
  EXPECT_EQ(read.value, "error reading response body for url (" + url("/truncated") + ")");
}

TEST_F(HttpBridgeTest, NoContentAndNotModifiedHaveNoBody) {
  for (const int status : {204, 304}) {
    const auto sent = send(bridge, request(url("/status/" + std::to_string(status))));
    ASSERT_TRUE(sent.ok) << sent.value;
    EXPECT_EQ(sent.value["status"], status);
    const auto read = call(bridge, "http_read_body", {{"id", sent.value["body_id"]}});
    ASSERT_TRUE(read.ok) << read.value;
    EXPECT_EQ(read.value, json::array({1}));
  }
}

TEST_F(HttpBridgeTest, FollowsRedirectionsUpToTheLimit) {
  struct Case {
    int hops;
    json max;
    int status;
    std::string finalPath;
  };
  const std::vector<Case> cases = {
      {4, 4, 200, "/redirect/0"},
      {5, 4, 302, "/redirect/1"},  // the fifth is not followed
      {1, 0, 302, "/redirect/1"},
      {3, nullptr, 200, "/redirect/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("hops " + std::to_string(c.hops) + " max " + c.max.dump());
    auto req = request(url("/redirect/" + std::to_string(c.hops)));
    req["max_redirections"] = c.max;
    const auto r = fetch(bridge, req);
    EXPECT_EQ(r.head["status"], c.status);
    EXPECT_EQ(r.head["url"], url(c.finalPath));
    if (c.status == 200) {
      EXPECT_EQ(r.body, "done");
    }
  }
}

TEST_F(HttpBridgeTest, RedirectionsChangeMethodLikeBrowsers) {
  struct Case {
    int code;
    std::string method;
    std::size_t bodySize;
  };
  for (const auto& c : std::vector<Case>{{303, "GET", 0}, {302, "GET", 0}, {307, "POST", 3}, {308, "POST", 3}}) {
    SCOPED_TRACE(c.code);
    auto req = request(url("/redirect-code/" + std::to_string(c.code)), "POST");
    req["data"] = json::array({1, 2, 3});
    req["headers"] = json::array({json::array({"Content-Type", "application/octet-stream"})});
    const auto echo = json::parse(fetch(bridge, req).body);
    EXPECT_EQ(echo["method"], c.method);
    EXPECT_EQ(echo["body"].size(), c.bodySize);
    EXPECT_EQ(echo["headers"].contains("content-type"), c.bodySize > 0);
  }
}

TEST_F(HttpBridgeTest, RedirectOffTheAllowListIsRefused) {
  const std::string port = std::to_string(server->port());
  const std::vector<std::string> targets = {"https://127.0.0.1:" + port + "/hello",
                                            "http://localhost:" + port + "/hello"};
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    const auto sent = send(bridge, request(url("/redirect-to?url=" + target)));
    EXPECT_FALSE(sent.ok);
    EXPECT_EQ(sent.value, kScope + target);
  }
  EXPECT_FALSE(hits().contains("127.0.0.1:" + port + " /hello"));
}

TEST_F(HttpBridgeTest, UrlsOffTheAllowListAreRefusedBeforeSending) {
  const std::string port = std::to_string(server->port());
  const std::vector<std::string> urls = {
      "http://localhost:" + port + "/hello",
      "https://127.0.0.1:" + port + "/hello",
      "https://localhost:" + std::to_string(server->port() + 1) + "/hello",
      "https://localhost/hello",
      "https://user:secret@localhost:" + port + "/hello",
      "https://localhost.example:" + port + "/hello",
      "ftp://localhost:" + port + "/hello",
      "/hello",
      "not a url",
  };
  const json before = hits();
  for (const auto& u : urls) {
    SCOPED_TRACE(u);
    const auto opened = call(bridge, "http_open", {{"request", request(u)}});
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.value, kScope + u);
  }
  EXPECT_EQ(hits(), before);

  // The same host with another letter case and the explicit form of the origin are on the list.
  auto upper = request("https://LOCALHOST:" + port + "/hello");
  EXPECT_EQ(fetch(bridge, upper).body, "hello");
}

using qir::testing::ScopedEnv;

TEST_F(HttpBridgeTest, ThroughAProxyTheHeadIsTheServersNotTheProxys) {
  qir::testing::ConnectProxy proxy;
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
  ScopedEnv https("https_proxy", proxyUrl.c_str());
  ScopedEnv upperHttps("HTTPS_PROXY", nullptr);
  ScopedEnv noProxy("no_proxy", nullptr);
  ScopedEnv upperNoProxy("NO_PROXY", nullptr);
  HttpBridge local(server->origin(), trusting(1));

  const auto hello = fetch(local, request(url("/hello")));
  EXPECT_EQ(hello.head["status"], 200);
  EXPECT_EQ(headerValue(hello.head, "x-test"), "yes") << hello.head;
  EXPECT_EQ(headerValue(hello.head, "proxy-agent"), "<absent>") << hello.head;
  EXPECT_EQ(hello.body, "hello");

  const auto missing = fetch(local, request(url("/status/404")));
  EXPECT_EQ(missing.head["status"], 404) << missing.head;
  EXPECT_GE(proxy.tunnels(), 1) << "the request did not go through the proxy";
}

TEST_F(HttpBridgeTest, ConnectTimeoutMentionsTimeout) {
  qir::testing::SilentListener silent;
  const std::string origin = "https://127.0.0.1:" + std::to_string(silent.port());
  HttpBridge local(origin);
  auto req = request(origin + "/x");
  req["connect_timeout_ms"] = 300;
  const auto sent = send(local, req);
  ASSERT_FALSE(sent.ok);
  const std::string error = sent.value;
  EXPECT_NE(error.find("timeout"), std::string::npos) << error;
  EXPECT_EQ(error.rfind("error sending request for url (" + origin + "/x)", 0), 0u) << error;
}

TEST_F(HttpBridgeTest, UnsendableRequestsNameTheUrl) {
  struct Case {
    std::string name;
    std::string origin;
    std::string ca;
  };
  const std::string closed = "https://127.0.0.1:" + std::to_string(qir::testing::closedPort());
  const std::vector<Case> cases = {
      {"connection refused", closed, server->caFile().string()},
      {"untrusted certificate", server->origin(), ""},
      {"host name mismatch", "https://127.0.0.1:" + std::to_string(server->port()), server->caFile().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpBridge local(c.origin, HttpBridgeOptions{1, c.ca});
    const auto sent = send(local, request(c.origin + "/hello"));
    EXPECT_FALSE(sent.ok);
    EXPECT_EQ(sent.value, "error sending request for url (" + c.origin + "/hello)");
  }
}

TEST_F(HttpBridgeTest, CancelRejectsTheSendWithRequestCanceled) {
  // Cancelled while waiting for the head.
  const auto opened = call(bridge, "http_open", {{"request", request(url("/slow"))}});
  ASSERT_TRUE(opened.ok);
  Pending sending;
  bridge.call("http_send", {{"id", opened.value}}, sending.reply());
  EXPECT_FALSE(sending.ready(std::chrono::milliseconds(200)));
  const auto canceled = call(bridge, "http_cancel", {{"id", opened.value}});
  EXPECT_TRUE(canceled.ok);
  const auto sent = sending.get();
  EXPECT_FALSE(sent.ok);
  EXPECT_EQ(sent.value, "Request canceled");

  // Cancelled before it was sent.
  const auto early = call(bridge, "http_open", {{"request", request(url("/hello"))}});
  EXPECT_TRUE(call(bridge, "http_cancel", {{"id", early.value}}).ok);
  const auto late = call(bridge, "http_send", {{"id", early.value}});
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.value, "Request canceled");
}

TEST_F(HttpBridgeTest, CancelBodyStopsAPendingReadAndReleasesTheBody) {
  const auto sent = send(bridge, request(url("/stall-body")));
  ASSERT_TRUE(sent.ok) << sent.value;
  const json id = sent.value["body_id"];
  const auto first = call(bridge, "http_read_body", {{"id", id}});
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.value.size(), 1001u);

  Pending waiting;  // the server sends nothing more
  bridge.call("http_read_body", {{"id", id}}, waiting.reply());
  EXPECT_FALSE(waiting.ready(std::chrono::milliseconds(200)));
  EXPECT_TRUE(call(bridge, "http_cancel_body", {{"id", id}}).ok);
  const auto stopped = waiting.get();
  EXPECT_FALSE(stopped.ok);
  EXPECT_FALSE(call(bridge, "http_read_body", {{"id", id}}).ok);
}

// A page cannot make the host hold unbounded memory: open requests and unread bodies are
// capped, a cancel frees its slot at once, and bodies left unread are released.
TEST_F(HttpBridgeTest, OpenRequestsAndUnreadBodiesAreCapped) {
  HttpBridgeOptions options = trusting(2);
  options.maxOpenRequests = 2;
  options.maxUnreadBodies = 1;
  HttpBridge capped(serverOrigin(), options);

  const auto a = call(capped, "http_open", {{"request", request(url("/stall-body"))}});
  const auto b = call(capped, "http_open", {{"request", request(url("/hello"))}});
  ASSERT_TRUE(a.ok && b.ok);
  const auto c = call(capped, "http_open", {{"request", request(url("/hello"))}});
  EXPECT_FALSE(c.ok);
  EXPECT_NE(c.value.get<std::string>().find("too many open requests"), std::string::npos) << c.value;
  ASSERT_TRUE(call(capped, "http_cancel", {{"id", b.value}}).ok);  // frees its slot at once
  const auto d = call(capped, "http_open", {{"request", request(url("/hello"))}});
  ASSERT_TRUE(d.ok) << d.value;
  EXPECT_EQ(call(capped, "http_send", {{"id", b.value}}).value, "Request canceled");

  const auto sent = call(capped, "http_send", {{"id", a.value}});  // its body stays unread
  ASSERT_TRUE(sent.ok) << sent.value;
  const auto refused = call(capped, "http_send", {{"id", d.value}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.value.get<std::string>().find("too many responses"), std::string::npos) << refused.value;
  ASSERT_TRUE(call(capped, "http_cancel_body", {{"id", sent.value["body_id"]}}).ok);
  const auto later = call(capped, "http_send", {{"id", d.value}});  // the refused request is still open
  ASSERT_TRUE(later.ok) << later.value;
  EXPECT_EQ(readAll(capped, later.value["body_id"].get<std::uint64_t>()), "hello");
}

TEST_F(HttpBridgeTest, BodiesLeftUnreadAreReleased) {
  HttpBridgeOptions options = trusting(1);
  options.bodyIdleTimeout = std::chrono::milliseconds(100);
  HttpBridge idle(serverOrigin(), options);
  const auto sent = send(idle, request(url("/stall-body")));
  ASSERT_TRUE(sent.ok) << sent.value;
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // well past the idle time
  const auto read = call(idle, "http_read_body", {{"id", sent.value["body_id"]}});
  EXPECT_FALSE(read.ok);
  EXPECT_NE(read.value.get<std::string>().find("no open body"), std::string::npos) << read.value;
}

TEST_F(HttpBridgeTest, AResponseThatStallsEndsWithATimeout) {
  HttpBridgeOptions options = trusting(1);
  options.stallTimeout = std::chrono::seconds(1);
  HttpBridge impatient(serverOrigin(), options);

  const auto head = send(impatient, request(url("/slow")));  // never answers
  EXPECT_FALSE(head.ok);
  EXPECT_NE(head.value.get<std::string>().find("timeout"), std::string::npos) << head.value;

  const auto sent = send(impatient, request(url("/stall-body")));  // 1000 bytes, then nothing
  ASSERT_TRUE(sent.ok) << sent.value;
  const json id = sent.value["body_id"];
  const auto first = call(impatient, "http_read_body", {{"id", id}});
  ASSERT_TRUE(first.ok);
  const auto stalled = call(impatient, "http_read_body", {{"id", id}});
  EXPECT_FALSE(stalled.ok);
  EXPECT_NE(stalled.value.get<std::string>().find("timeout"), std::string::npos) << stalled.value;
}

TEST_F(HttpBridgeTest, ManyRequestsAreInFlightAtOnce) {
  // The server answers none of them until all eight are waiting together.
  HttpBridge twoWorkers(server->origin(), trusting(2));
  std::vector<Pending> replies(8);
  for (auto& reply : replies) {
    const auto opened = call(twoWorkers, "http_open", {{"request", request(url("/barrier/8"))}});
    ASSERT_TRUE(opened.ok);
    twoWorkers.call("http_send", {{"id", opened.value}}, reply.reply());
  }
  for (auto& reply : replies) {
    const auto sent = reply.get();
    ASSERT_TRUE(sent.ok) << sent.value;
    EXPECT_EQ(readAll(twoWorkers, sent.value["body_id"].get<std::uint64_t>()), "released");
  }
}

TEST_F(HttpBridgeTest, DestroyingTheBridgeCancelsWhatIsInFlight) {
  Pending sending;
  {
    HttpBridge local(server->origin(), trusting(1));
    const auto opened = call(local, "http_open", {{"request", request(url("/slow"))}});
    local.call("http_send", {{"id", opened.value}}, sending.reply());
  }
  const auto sent = sending.get();
  EXPECT_FALSE(sent.ok);
  EXPECT_EQ(sent.value, "Request canceled");
}

TEST_F(HttpBridgeTest, ArgumentErrorsNameTheArgumentAndCommand) {
  auto with = [&](const std::string& field, json value) {
    auto req = request(url("/hello"));
    req[field] = std::move(value);
    return json{{"request", req}};
  };
  auto without = [&](const std::string& field) {
    auto req = request(url("/hello"));
    req.erase(field);
    return json{{"request", req}};
  };
  struct Case {
    std::string command;
    json args;
    std::string prefix;
  };
  const std::string openPrefix = "invalid args `request` for command `http_open`: ";
  const std::vector<Case> cases = {
      {"http_open", json::object(), openPrefix},
      {"http_open", json{{"request", "GET /"}}, openPrefix},
      {"http_open", without("method"), openPrefix},
      {"http_open", without("url"), openPrefix},
      {"http_open", with("method", "GE T"), openPrefix},
      {"http_open", with("headers", json::array({json::array({"X-A", "b\r\nInjected: 1"})})), openPrefix},
      {"http_open", with("headers", json::array({json::array({"Bad Name", "x"})})), openPrefix},
      {"http_open", with("headers", json::array({json::array({"Host", "other.example"})})), openPrefix},
      {"http_open", with("headers", json::array({"X-A: b"})), openPrefix},
      {"http_open", with("data", json::array({256})), openPrefix},
      {"http_open", with("data", "text"), openPrefix},
      {"http_open", with("max_redirections", -1), openPrefix},
      {"http_open", with("connect_timeout_ms", "soon"), openPrefix},
      {"http_send", json::object(), "invalid args `id` for command `http_send`: "},
      {"http_read_body", json{{"id", "1"}}, "invalid args `id` for command `http_read_body`: "},
      {"http_cancel", json{{"id", -3}}, "invalid args `id` for command `http_cancel`: "},
      {"http_cancel_body", json{{"id", 1.5}}, "invalid args `id` for command `http_cancel_body`: "},
      {"http_send", json{{"id", 987654}}, "no open request with id 987654"},
      {"http_read_body", json{{"id", 987654}}, "no open body with id 987654"},
      {"http_read_body", json{{"id", 1}, {"encoding", "hex"}},
       "invalid args `encoding` for command `http_read_body`: "},
      {"http_read_body", json{{"id", 1}, {"encoding", 64}}, "invalid args `encoding` for command `http_read_body`: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    const auto out = call(bridge, c.command, c.args);
    EXPECT_FALSE(out.ok);
    ASSERT_TRUE(out.value.is_string());
    EXPECT_EQ(out.value.get<std::string>().rfind(c.prefix, 0), 0u) << out.value;
  }
  EXPECT_TRUE(HttpBridge::handles("http_cancel_body"));
  EXPECT_FALSE(HttpBridge::handles("load_state_entry"));
}

}  // namespace

namespace {

json part(std::uint64_t id, std::size_t offset, const std::string& bytes) {
  return json{{"id", id}, {"offset", offset}, {"data_base64", qir::http::base64Encode(bytes)}};
}

std::string everyByteValue(std::size_t length) {
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 256) % 256));
  return bytes;
}

}  // namespace

// A body given in parts reaches the server whole, every byte value in place, in each padding length
// of the last part; each append answers the body's length so far.
TEST_F(HttpBridgeTest, BodyPartsAppendedAtTheirOffsetsArriveWhole) {
  for (const std::size_t last : {1u, 2u, 3u, 300u}) {
    const std::string bytes = everyByteValue(2 * 768 + last);
    SCOPED_TRACE(bytes.size());
    const auto opened = call(bridge, "http_open", {{"request", request(url("/mirror"), "PUT")}});
    ASSERT_TRUE(opened.ok) << opened.value;
    const auto id = opened.value.get<std::uint64_t>();
    for (std::size_t offset = 0; offset < bytes.size(); offset += 768) {
      const auto appended = call(bridge, "http_append_body", part(id, offset, bytes.substr(offset, 768)));
      ASSERT_TRUE(appended.ok) << appended.value;
      EXPECT_EQ(appended.value, std::min(offset + 768, bytes.size()));
    }
    const auto sent = call(bridge, "http_send", {{"id", id}});
    ASSERT_TRUE(sent.ok) << sent.value;
    EXPECT_EQ(readAllDense(bridge, sent.value["body_id"].get<std::uint64_t>()), bytes);
  }
  // Parts after a body given whole in http_open continue it.
  auto req = request(url("/mirror"), "POST");
  req["data_base64"] = qir::http::base64Encode("head-");
  const auto opened = call(bridge, "http_open", {{"request", req}});
  ASSERT_TRUE(opened.ok) << opened.value;
  ASSERT_TRUE(call(bridge, "http_append_body", part(opened.value, 5, "tail")).ok);
  const auto sent = call(bridge, "http_send", {{"id", opened.value}});
  ASSERT_TRUE(sent.ok) << sent.value;
  EXPECT_EQ(readAll(bridge, sent.value["body_id"].get<std::uint64_t>()), "head-tail");
}

// A part that is malformed or does not continue the body is refused and leaves the body as it was.
TEST_F(HttpBridgeTest, MisplacedOrMalformedPartsAreRefusedAndChangeNothing) {
  const auto opened = call(bridge, "http_open", {{"request", request(url("/mirror"), "POST")}});
  ASSERT_TRUE(opened.ok) << opened.value;
  const auto id = opened.value.get<std::uint64_t>();
  ASSERT_TRUE(call(bridge, "http_append_body", part(id, 0, "abc")).ok);
  struct Case {
    json args;
    std::string error;
  };
  const std::string offsetError = "invalid args `offset` for command `http_append_body`: ";
  const std::string dataError = "invalid args `data_base64` for command `http_append_body`: ";
  const std::vector<Case> cases = {
      {part(id, 0, "x"),
       "body part for request " + std::to_string(id) + " starts at byte 0, but the body so far has 3 bytes"},
      {part(id, 2, "x"),
       "body part for request " + std::to_string(id) + " starts at byte 2, but the body so far has 3 bytes"},
      {part(id, 4, "x"),
       "body part for request " + std::to_string(id) + " starts at byte 4, but the body so far has 3 bytes"},
      {json{{"id", id}, {"data_base64", "eA=="}}, offsetError + "expected the non-negative byte offset of the part"},
      {json{{"id", id}, {"offset", -1}, {"data_base64", "eA=="}},
       offsetError + "expected the non-negative byte offset of the part"},
      {json{{"id", id}, {"offset", 3}}, dataError + "expected a base64 text"},
      {json{{"id", id}, {"offset", 3}, {"data_base64", json::array({1})}}, dataError + "expected a base64 text"},
      {json{{"id", id}, {"offset", 3}, {"data_base64", "eA="}}, dataError + "not valid base64"},
      {part(id + 1000, 0, "x"), "no open request with id " + std::to_string(id + 1000)},
  };
  for (const auto& c : cases) {
    const auto refused = call(bridge, "http_append_body", c.args);
    EXPECT_FALSE(refused.ok) << c.args;
    EXPECT_EQ(refused.value, c.error) << c.args;
  }
  ASSERT_TRUE(call(bridge, "http_append_body", part(id, 3, "def")).ok);
  const auto sent = call(bridge, "http_send", {{"id", id}});
  ASSERT_TRUE(sent.ok) << sent.value;
  const auto bodyId = sent.value["body_id"].get<std::uint64_t>();
  // Sent requests take no more parts.
  EXPECT_EQ(call(bridge, "http_append_body", part(id, 6, "g")).value, "no open request with id " + std::to_string(id));
  EXPECT_EQ(readAll(bridge, bodyId), "abcdef");
}

// http_cancel frees the parts held: the request takes no more, and their bytes count no longer.
TEST_F(HttpBridgeTest, CancelFreesAnUnsentBodyAndItsShareOfTheCaps) {
  HttpBridgeOptions options = trusting(1);
  options.maxRequestBodyBytes = 10;
  options.maxOpenBodyBytes = 16;
  HttpBridge local(serverOrigin(), options);
  const std::string bodyCap = "request body too large: at most 10 bytes";
  const std::string openCap =
      "too many request body bytes waiting to be sent (at most 16): send or cancel some requests first";

  // One request: a body given whole or in parts past 10 bytes is refused; the parts before stay.
  auto whole = request(url("/mirror"), "POST");
  whole["data_base64"] = qir::http::base64Encode(std::string(11, 'w'));
  EXPECT_EQ(call(local, "http_open", {{"request", whole}}).value, bodyCap);
  const auto first =
      call(local, "http_open", {{"request", request(url("/mirror"), "POST")}}).value.get<std::uint64_t>();
  ASSERT_TRUE(call(local, "http_append_body", part(first, 0, std::string(8, 'a'))).ok);
  EXPECT_EQ(call(local, "http_append_body", part(first, 8, "abc")).value, bodyCap);
  ASSERT_TRUE(call(local, "http_append_body", part(first, 8, "ab")).ok);

  // All unsent requests together: 10 held, so a second request gets 6 bytes more, not 7.
  const auto second =
      call(local, "http_open", {{"request", request(url("/mirror"), "POST")}}).value.get<std::uint64_t>();
  EXPECT_EQ(call(local, "http_append_body", part(second, 0, std::string(7, 'b'))).value, openCap);
  whole["data_base64"] = qir::http::base64Encode(std::string(7, 'w'));
  EXPECT_EQ(call(local, "http_open", {{"request", whole}}).value, openCap);
  ASSERT_TRUE(call(local, "http_append_body", part(second, 0, std::string(6, 'b'))).ok);

  // Canceling the first frees its 10 bytes; it takes no more parts.
  ASSERT_TRUE(call(local, "http_cancel", {{"id", first}}).ok);
  EXPECT_EQ(call(local, "http_append_body", part(first, 10, "x")).value, "Request canceled");
  ASSERT_TRUE(call(local, "http_append_body", part(second, 6, std::string(4, 'b'))).ok);
  // Sending the second frees its share too.
  const auto sent = call(local, "http_send", {{"id", second}});
  ASSERT_TRUE(sent.ok) << sent.value;
  EXPECT_EQ(readAll(local, sent.value["body_id"].get<std::uint64_t>()), std::string(10, 'b'));
  whole["data_base64"] = qir::http::base64Encode(std::string(10, 'w'));
  const auto third = call(local, "http_open", {{"request", whole}});
  ASSERT_TRUE(third.ok) << third.value;
  const auto thirdSent = call(local, "http_send", {{"id", third.value}});
  ASSERT_TRUE(thirdSent.ok) << thirdSent.value;
  EXPECT_EQ(readAll(local, thirdSent.value["body_id"].get<std::uint64_t>()), std::string(10, 'w'));
}

// ---- bodies read through their address --------------------------------------------------------

namespace {

const std::string kBodyBase = "qir://app/http-body/";

// Wakes a reader that found nothing to read.
class Waker {
 public:
  std::function<void()> callback() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++calls_;
      cv_.notify_all();
    };
  }
  // Waits for a call after `seen` calls; false after 30 s.
  bool waitPast(int seen) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_ > seen; });
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int calls_ = 0;
};

struct Streamed {
  std::string bytes;
  bool failed = false;  // a read answered -1
  bool ended = false;   // atEnd() after the last read
  std::size_t reads = 0;
};

// Reads a stream the way the browser reads a reply: as much as fits, waiting when it says 0.
// `piece` bytes per read.
Streamed readStream(qir::http::BodyStream& stream, std::size_t piece) {
  Streamed out;
  Waker waker;
  stream.setWakeUp(waker.callback());
  std::vector<char> buffer(piece);
  for (;;) {
    const int seen = waker.calls();
    const long long n = stream.read(buffer.data(), buffer.size());
    ++out.reads;
    if (n < 0) {
      out.failed = true;
      break;
    }
    if (n > 0) {
      out.bytes.append(buffer.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (stream.atEnd()) {
      out.ended = true;
      break;
    }
    if (!waker.waitPast(seen)) {
      ADD_FAILURE() << "no wake-up within 30 s";
      break;
    }
  }
  stream.setWakeUp(nullptr);
  return out;
}

std::string tokenOf(const json& head) {
  const std::string address = head.value("body_url", std::string());
  return address.rfind(kBodyBase, 0) == 0 ? address.substr(kBodyBase.size()) : std::string();
}

}  // namespace

class BodyAddressTest : public HttpBridgeTest {
 protected:
  static HttpBridgeOptions offering(std::size_t workers) {
    HttpBridgeOptions options = trusting(workers);
    options.bodyUrlBase = kBodyBase;
    return options;
  }
  // Sends with `body: "url"`; the head.
  json sendForAddress(HttpBridge& b, const json& req) {
    const auto opened = call(b, "http_open", {{"request", req}});
    EXPECT_TRUE(opened.ok) << opened.value;
    const auto sent = call(b, "http_send", {{"id", opened.value}, {"body", "url"}});
    EXPECT_TRUE(sent.ok) << sent.value;
    return sent.value;
  }
  HttpBridge routed{serverOrigin(), offering(2)};
};

TEST_F(BodyAddressTest, EveryByteValueArrivesWholeInPiecesOfAnySize) {
  std::string bytes;
  for (int i = 0; i < 256 * 5 + 2; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 256) % 256));
  for (const std::size_t piece : {1u, 7u, 4096u, 1u << 20}) {
    SCOPED_TRACE(piece);
    auto req = request(url("/mirror"), "POST");
    req["data_base64"] = qir::http::base64Encode(bytes);
    const json head = sendForAddress(routed, req);
    const std::string token = tokenOf(head);
    ASSERT_EQ(token.size(), 32u) << head;
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    auto stream = routed.openBodyStream(token);
    ASSERT_NE(stream, nullptr);
    const Streamed got = readStream(*stream, piece);
    EXPECT_FALSE(got.failed);
    EXPECT_TRUE(got.ended);
    EXPECT_TRUE(got.bytes == bytes) << got.bytes.size() << " bytes";
    // Read to its end through the address: nothing left to read the other way.
    const auto after = call(routed, "http_read_body", {{"id", head["body_id"]}, {"encoding", "base64"}});
    EXPECT_FALSE(after.ok) << after.value;
  }
}

TEST_F(BodyAddressTest, ALargeBodyStreamsThroughPausesWithItsLength) {
  const std::size_t size = 9 * 1024 * 1024 + 13;  // more than the bridge buffers per body
  const json head = sendForAddress(routed, request(url("/big/" + std::to_string(size))));
  auto stream = routed.openBodyStream(tokenOf(head));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->contentLength(), std::optional<std::uint64_t>(size));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the download fills the buffer and pauses
  const Streamed got = readStream(*stream, 64 * 1024);
  EXPECT_FALSE(got.failed);
  EXPECT_TRUE(got.ended);
  ASSERT_EQ(got.bytes.size(), size);
  for (std::size_t i = 0; i < size; ++i) {
    if (static_cast<unsigned char>(got.bytes[i]) != i % 251) {
      FAIL() << "byte " << i << " differs";
    }
  }
  EXPECT_GT(got.reads, size / (64 * 1024));
}

TEST_F(BodyAddressTest, AnAddressIsOfferedOnlyWhenAskedAndOpensOnce) {
  // Not asked for, or asked of a bridge that offers none: no address.
  const auto plain = send(routed, request(url("/hello")));
  ASSERT_TRUE(plain.ok);
  EXPECT_FALSE(plain.value.contains("body_url")) << plain.value;
  EXPECT_EQ(readAll(routed, plain.value["body_id"].get<std::uint64_t>()), "hello");
  const json none = sendForAddress(bridge, request(url("/hello")));
  EXPECT_FALSE(none.contains("body_url")) << none;
  EXPECT_EQ(readAllDense(bridge, none["body_id"].get<std::uint64_t>()), "hello");

  // Two bodies, each behind its own token; a token opens once, an unknown one never.
  auto req = request(url("/mirror"), "POST");
  req["data_base64"] = qir::http::base64Encode("first");
  const json first = sendForAddress(routed, req);
  req["data_base64"] = qir::http::base64Encode("second");
  const json second = sendForAddress(routed, req);
  ASSERT_NE(tokenOf(first), tokenOf(second));
  auto secondStream = routed.openBodyStream(tokenOf(second));
  ASSERT_NE(secondStream, nullptr);
  EXPECT_EQ(routed.openBodyStream(tokenOf(second)), nullptr);
  for (const std::string& unknown : {std::string(), std::string(32, '0'), tokenOf(first) + "0",
                                     tokenOf(first).substr(0, 31), std::to_string(first["body_id"].get<int>())}) {
    EXPECT_EQ(routed.openBodyStream(unknown), nullptr) << unknown;
  }
  auto firstStream = routed.openBodyStream(tokenOf(first));
  ASSERT_NE(firstStream, nullptr);
  EXPECT_EQ(readStream(*secondStream, 3).bytes, "second");
  EXPECT_EQ(readStream(*firstStream, 3).bytes, "first");

  // A `body` argument it does not know is refused, and the request stays open.
  const auto opened = call(routed, "http_open", {{"request", request(url("/hello"))}});
  ASSERT_TRUE(opened.ok);
  for (const json& bad : {json("URL"), json(1), json::array({"url"})}) {
    const auto refused = call(routed, "http_send", {{"id", opened.value}, {"body", bad}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "invalid args `body` for command `http_send`: expected \"url\", \"chunks\" or null")
        << bad;
  }
  const auto sent = call(routed, "http_send", {{"id", opened.value}, {"body", "chunks"}});
  ASSERT_TRUE(sent.ok) << sent.value;
  EXPECT_FALSE(sent.value.contains("body_url"));
}

TEST_F(BodyAddressTest, ABodyCutShortFailsTheStreamAndKeepsItsErrorForTheReader) {
  const json head = sendForAddress(routed, request(url("/truncated")));
  auto stream = routed.openBodyStream(tokenOf(head));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->contentLength(), std::optional<std::uint64_t>(100000));
  const Streamed got = readStream(*stream, 4096);
  EXPECT_TRUE(got.failed);
  EXPECT_FALSE(got.ended);
  EXPECT_FALSE(stream->atEnd());
  EXPECT_EQ(got.bytes, std::string(10, '\x01'));
  // The stream is done: the page learns why from http_read_body, whether the stream is still held
  // or already gone, and never gets bytes from it.
  const auto why = call(routed, "http_read_body", {{"id", head["body_id"]}, {"encoding", "base64"}});
  EXPECT_FALSE(why.ok);
  EXPECT_EQ(why.value, "error reading response body for url (" + url("/truncated") + ")");

  const json again = sendForAddress(routed, request(url("/truncated")));
  auto other = routed.openBodyStream(tokenOf(again));
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(readStream(*other, 4096).failed);
  other.reset();
  const auto later = call(routed, "http_read_body", {{"id", again["body_id"]}, {"encoding", "base64"}});
  EXPECT_FALSE(later.ok);
  EXPECT_EQ(later.value, "error reading response body for url (" + url("/truncated") + ")");
}

TEST_F(BodyAddressTest, CancelBodyFailsAWaitingStreamAndRefusesItsToken) {
  const json head = sendForAddress(routed, request(url("/stall-body")));  // 1000 bytes, then nothing
  auto stream = routed.openBodyStream(tokenOf(head));
  ASSERT_NE(stream, nullptr);
  Waker waker;
  stream->setWakeUp(waker.callback());
  std::string got;
  char buffer[4096];
  // A few bytes wake nobody (a reader is woken for a good share of them, or the end): look again.
  for (int tries = 0; got.size() < 1000 && tries < 3000; ++tries) {
    const long long n = stream->read(buffer, sizeof buffer);
    ASSERT_GE(n, 0);
    got.append(buffer, static_cast<std::size_t>(n));
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(got, std::string(1000, '\x07'));
  const int seen = waker.calls();
  EXPECT_EQ(stream->read(buffer, sizeof buffer), 0);  // waits for more
  EXPECT_FALSE(stream->atEnd());
  ASSERT_TRUE(call(routed, "http_cancel_body", {{"id", head["body_id"]}}).ok);
  EXPECT_TRUE(waker.waitPast(seen));
  EXPECT_EQ(stream->read(buffer, sizeof buffer), -1);
  EXPECT_FALSE(stream->atEnd());
  stream->setWakeUp(nullptr);

  // Canceled before its address was opened: the token opens nothing.
  const json unopened = sendForAddress(routed, request(url("/stall-body")));
  ASSERT_TRUE(call(routed, "http_cancel_body", {{"id", unopened["body_id"]}}).ok);
  EXPECT_EQ(routed.openBodyStream(tokenOf(unopened)), nullptr);
}

TEST_F(BodyAddressTest, AnAddressLeftUnopenedIsReleasedWithItsBody) {
  HttpBridgeOptions options = offering(1);
  options.bodyIdleTimeout = std::chrono::milliseconds(100);
  HttpBridge idle(serverOrigin(), options);
  const json head = sendForAddress(idle, request(url("/stall-body")));
  ASSERT_FALSE(tokenOf(head).empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // well past the idle time
  EXPECT_EQ(idle.openBodyStream(tokenOf(head)), nullptr);
  const auto read = call(idle, "http_read_body", {{"id", head["body_id"]}});
  EXPECT_FALSE(read.ok);
}

// The page falls back to http_read_body when its address does not open; a body is never read
// both ways.
TEST_F(BodyAddressTest, ReadingTheBodyWithdrawsAnUnopenedAddressAndNeverSharesAnOpenOne) {
  auto req = request(url("/mirror"), "POST");
  req["data_base64"] = qir::http::base64Encode("fallback body");
  const json head = sendForAddress(routed, req);
  EXPECT_EQ(readAllDense(routed, head["body_id"].get<std::uint64_t>()), "fallback body");
  EXPECT_EQ(routed.openBodyStream(tokenOf(head)), nullptr);

  // Open: the other way is refused until the stream goes; a stream that gave no byte leaves the
  // whole body to read.
  const json opened = sendForAddress(routed, req);
  auto stream = routed.openBodyStream(tokenOf(opened));
  ASSERT_NE(stream, nullptr);
  const auto refused = call(routed, "http_read_body", {{"id", opened["body_id"]}, {"encoding", "base64"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.value.get<std::string>().find("through its address"), std::string::npos) << refused.value;
  stream.reset();
  EXPECT_EQ(readAllDense(routed, opened["body_id"].get<std::uint64_t>()), "fallback body");

  // A stream dropped halfway releases the body: the rest is nobody's.
  const json half = sendForAddress(routed, request(url("/big/3000000")));
  auto partial = routed.openBodyStream(tokenOf(half));
  ASSERT_NE(partial, nullptr);
  Waker waker;
  partial->setWakeUp(waker.callback());
  char buffer[100];
  long long n = 0;
  for (;;) {
    const int seen = waker.calls();
    n = partial->read(buffer, sizeof buffer);
    if (n != 0) break;
    ASSERT_TRUE(waker.waitPast(seen));
  }
  ASSERT_GT(n, 0);
  partial->setWakeUp(nullptr);
  partial.reset();
  const auto gone = call(routed, "http_read_body", {{"id", half["body_id"]}, {"encoding", "base64"}});
  EXPECT_FALSE(gone.ok) << gone.value;
}

TEST_F(BodyAddressTest, AStreamedBodyHoldsItsSlotUntilReadAndOutlivesTheBridgeOnlyToFail) {
  HttpBridgeOptions options = offering(1);
  options.maxUnreadBodies = 1;
  auto capped = std::make_unique<HttpBridge>(serverOrigin(), options);
  const json head = sendForAddress(*capped, request(url("/hello")));
  auto stream = capped->openBodyStream(tokenOf(head));
  ASSERT_NE(stream, nullptr);
  const auto next = call(*capped, "http_open", {{"request", request(url("/stall-body"))}});
  ASSERT_TRUE(next.ok);
  const auto refused = call(*capped, "http_send", {{"id", next.value}, {"body", "url"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.value.get<std::string>().find("too many responses"), std::string::npos) << refused.value;
  EXPECT_EQ(readStream(*stream, 2).bytes, "hello");
  const auto sent = call(*capped, "http_send", {{"id", next.value}, {"body", "url"}});
  ASSERT_TRUE(sent.ok) << sent.value;

  auto open = capped->openBodyStream(tokenOf(sent.value));
  ASSERT_NE(open, nullptr);
  capped.reset();
  char buffer[2048];
  long long n = 0;
  std::size_t total = 0;
  while ((n = open->read(buffer, sizeof buffer)) > 0) total += static_cast<std::size_t>(n);
  EXPECT_EQ(n, -1);
  EXPECT_LE(total, 1000u);
  EXPECT_FALSE(open->atEnd());
}
