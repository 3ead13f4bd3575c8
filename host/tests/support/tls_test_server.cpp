#include "tls_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace qir::testing {
namespace {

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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("openssl could not make a certificate");

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = spawn({QIR_NODE, QIR_TEST_SERVER_SCRIPT, cert_.string(), key.string()}, fds[1]);
    ::close(fds[1]);
    FILE* out = ::fdopen(fds[0], "r");
    char line[128] = {0};
    if (out == nullptr || std::fgets(line, sizeof line, out) == nullptr || std::sscanf(line, "PORT %d", &port_) != 1) {
        if (out) std::fclose(out);
        throw std::runtime_error("test server did not start");
    }
    std::fclose(out);
}

TlsTestServer::~TlsTestServer() { stop(); }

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

SilentListener::SilentListener() {
    fd_ = boundSocket(port_);
    ::listen(fd_, 16);
}

SilentListener::~SilentListener() { ::close(fd_); }

int closedPort() {
    int port = 0;
    ::close(boundSocket(port));
    return port;
}

}  // namespace qir::testing
