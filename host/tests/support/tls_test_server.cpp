/*
 * Starts helpers for network tests. TlsTestServer makes a self-signed certificate with the openssl
 * tool, starts a node script with it and takes its port from the script's first output line.
 * SilentListener holds a loopback socket that listens but never accepts, and closedPort binds and
 * closes a socket to find a free port. ConnectProxy accepts clients on one thread and gives each
 * its own thread, which reads a CONNECT head and then relays bytes both ways to the requested
 * loopback port.
 */
#include "tls_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace qir::testing {
namespace {

// When stdoutFd is non-negative it becomes the child's stdout. The child inherits the environment,
// and args[0] must be a path because posix_spawn does not search PATH.
pid_t spawn(const std::vector<std::string>& args, int stdoutFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

// sin_port stays 0, so the kernel picks a free port, which getsockname then reads back.
int boundSocket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("cannot bind a local port");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

// A throwing constructor never runs the destructor, so stop() kills any spawned child and removes
// the folder before rethrowing.
TlsTestServer::TlsTestServer() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qir-tls-XXXXXX").string();
  dir_ = ::mkdtemp(pattern.data());
  try {
    start();
  } catch (...) {
    stop();
    throw;
  }
}

void TlsTestServer::start() {
  cert_ = dir_ / "cert.pem";
  const auto key = dir_ / "key.pem";
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t gen = spawn({QIR_OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-keyout", key.string(), "-out", cert_.string(), "-days", "2", "-subj",
                           "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"},
                          devNull);
  ::close(devNull);
  int status = 0;
  ::waitpid(gen, &status, 0);
  // Waits for openssl to finish so the certificate and key exist before node reads them.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("openssl could not make a certificate");

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // The parent closes its copy of the write end, so fgets sees end of file instead of hanging if
  // node dies.
  pid_ = spawn({QIR_NODE, QIR_TEST_SERVER_SCRIPT, cert_.string(), key.string()}, fds[1]);
  ::close(fds[1]);
  FILE* out = ::fdopen(fds[0], "r");
  char line[128] = {0};
  // The first line must be "PORT n". Reading it also means the server is listening before any test
  // connects.
  if (out == nullptr || std::fgets(line, sizeof line, out) == nullptr || std::sscanf(line, "PORT %d", &port_) != 1) {
    if (out) std::fclose(out);
    throw std::runtime_error("test server did not start");
  }
  std::fclose(out);
}

TlsTestServer::~TlsTestServer() { stop(); }

// Resetting pid_ to -1 makes a second call skip the kill. waitpid reaps the child.
void TlsTestServer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// With no accept, the kernel still completes connections into the backlog, but no byte ever comes
// back.
SilentListener::SilentListener() {
  fd_ = boundSocket(port_);
  ::listen(fd_, 16);
}

SilentListener::~SilentListener() { ::close(fd_); }

// Another process may take the port again before a test uses it.
int closedPort() {
  int port = 0;
  ::close(boundSocket(port));
  return port;
}

ConnectProxy::ConnectProxy() {
  fd_ = boundSocket(port_);
  ::listen(fd_, 16);
  // accept4 fails after the destructor shuts down the listener. Failures while stopping_ is false
  // are retried.
  acceptor_ = std::thread([this] {
    for (;;) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopping_) return;
        continue;
      }
      // Sharing the lock with the destructor means no socket or thread is added after the
      // destructor takes threads_.
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(client);
        return;
      }
      sockets_.push_back(client);
      threads_.emplace_back([this, client] { serve(client); });
    }
  });
}

ConnectProxy::~ConnectProxy() {
  // Order: flag the stop, wake accept4, join the acceptor, then under the lock shut every client
  // and upstream socket so blocked recv and poll return. Tunnel threads are joined outside the
  // lock because serve also takes it, and descriptors are closed last.
  stopping_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(fd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (const int s : sockets_) ::shutdown(s, SHUT_RDWR);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  for (const int s : sockets_) ::close(s);
}

void ConnectProxy::serve(int client) {
  std::string head;
  char buffer[16384];
  while (head.find("\r\n\r\n") == std::string::npos) {
    // One byte at a time, so bytes after the blank line stay in the socket for the relay.
    const ssize_t n = ::recv(client, buffer, 1, 0);  // byte by byte: nothing after the head is taken
    if (n <= 0) return;
    head.append(buffer, 1);
  }
  int port = 0;
  // %*[^:] skips the host up to the first colon. The host is ignored, and the tunnel always goes
  // to loopback.
  if (std::sscanf(head.c_str(), "CONNECT %*[^:]:%d HTTP/1.1", &port) != 1) return;
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(upstream);
      return;
    }
    // The upstream socket is registered before connect, so the destructor can shut it down while
    // connect blocks.
    sockets_.push_back(upstream);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  // Counted only once the upstream connect has succeeded.
  ++tunnels_;
  const char reply[] = "HTTP/1.1 200 Connection established\r\nProxy-Agent: qir-test-proxy\r\n\r\n";
  if (::send(client, reply, sizeof reply - 1, MSG_NOSIGNAL) < 0) return;
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  // Whichever side is readable is copied to the other. A read of 0 or an error ends the tunnel,
  // and MSG_NOSIGNAL stops a closed peer from raising SIGPIPE.
  for (;;) {
    if (::poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0 || ::send(fds[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) < 0) return;
    }
  }
}

}  // namespace qir::testing
