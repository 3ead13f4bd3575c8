#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace qir::testing {

// Runs tls_test_server.cjs under node with a throwaway self-signed certificate for "localhost"
// (made with the openssl command line). The certificate file doubles as the CA file to trust.
class TlsTestServer {
 public:
  TlsTestServer();
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "https://localhost:" + std::to_string(port_); }
  const std::filesystem::path& caFile() const { return cert_; }

 private:
  void start();
  void stop();

  std::filesystem::path dir_;
  std::filesystem::path cert_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A TCP port that accepts connections but never says a word: TLS handshakes on it hang.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (probably, for the moment).
int closedPort();

// A plain HTTP proxy on 127.0.0.1 that serves CONNECT only: it answers with its own status line
// and headers, then relays bytes to the named port on 127.0.0.1.
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  int tunnels() const { return tunnels_.load(); }

 private:
  void serve(int client);

  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> tunnels_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace qir::testing
