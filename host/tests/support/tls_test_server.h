#pragma once

#include <filesystem>
#include <string>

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

}  // namespace qir::testing
