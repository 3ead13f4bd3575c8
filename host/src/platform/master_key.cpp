#include "master_key.h"

#include "files.h"
#include "folders.h"

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QTimer>

#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>

namespace qir::platform {
namespace {

constexpr const char* kService = "ru.qir.desktop";
constexpr const char* kKeychainKey = "master-key";
constexpr const char* kKeyFileName = "master.key";
constexpr int kKeychainTimeoutMs = 3000;

std::optional<MasterKey> randomKey() {
  MasterKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
  return key;
}

Result<MasterKey> readKeyFile(const std::filesystem::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return osError(errno);
  struct stat st {};
  MasterKey key{};
  if (::fstat(fd.get(), &st) != 0) return osError(errno);
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(key.size())) {
    return fail("the master key file is malformed");
  }
  if ((st.st_mode & 077) != 0) ::fchmod(fd.get(), 0600);  // keep it readable by the user only
  std::size_t got = 0;
  while (got < key.size()) {
    const ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osError(errno);
    if (n == 0) return fail("the master key file is malformed");
    got += static_cast<std::size_t>(n);
  }
  return key;
}

std::optional<std::filesystem::path> keyFilePath() {
  auto folder = appConfigFolder();
  if (!folder) return std::nullopt;
  return *folder / kKeyFileName;
}

// ---- keychain ------------------------------------------------------------------------------

bool keychainReachable() {
  if (QCoreApplication::instance() == nullptr) return false;
  // Without an explicit bus address libdbus may try to autolaunch a bus: only use the
  // standard per-user socket in that case.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec)) return false;
  }
  return QDBusConnection::sessionBus().isConnected();
}

// Runs a keychain job to completion with a local event loop; false on timeout. Called on a
// thread of our own only: a nested event loop on the main thread would let the next command
// bridge message run in the middle of the current state command.
bool runJob(QKeychain::Job* job) {
  job->setAutoDelete(false);
  bool done = false;
  QEventLoop loop;
  QObject::connect(job, &QKeychain::Job::finished, &loop, [&done, &loop] {
    done = true;
    loop.quit();
  });
  QTimer::singleShot(kKeychainTimeoutMs, &loop, &QEventLoop::quit);
  job->start();
  if (!done) loop.exec();
  return done;
}

// A finished job is deleted; one still running is left alone (its thread is gone by the time it
// could finish, so it simply never reports).
struct JobDeleter {
  bool finished = false;
  void operator()(QKeychain::Job* job) const {
    if (finished) delete job;
  }
};
template <typename J>
using JobPtr = std::unique_ptr<J, JobDeleter>;

enum class KeychainRead { Found, Missing, Unavailable };

KeychainRead keychainRead(MasterKey& key) {
  JobPtr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(QString::fromLatin1(kService)));
  job->setKey(QString::fromLatin1(kKeychainKey));
  job.get_deleter().finished = runJob(job.get());
  if (!job.get_deleter().finished) return KeychainRead::Unavailable;
  if (job->error() == QKeychain::EntryNotFound) return KeychainRead::Missing;
  if (job->error() != QKeychain::NoError) return KeychainRead::Unavailable;
  const QByteArray raw = QByteArray::fromHex(job->textData().toLatin1());
  if (raw.size() != static_cast<qsizetype>(key.size())) return KeychainRead::Unavailable;
  std::copy(raw.begin(), raw.end(), key.begin());
  return KeychainRead::Found;
}

bool keychainWrite(const MasterKey& key) {
  JobPtr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(QString::fromLatin1(kService)));
  job->setKey(QString::fromLatin1(kKeychainKey));
  const QByteArray raw(reinterpret_cast<const char*>(key.data()), static_cast<qsizetype>(key.size()));
  job->setTextData(QString::fromLatin1(raw.toHex()));
  job.get_deleter().finished = runJob(job.get());
  return job.get_deleter().finished && job->error() == QKeychain::NoError;
}

// The keys from the keychain (creating the entry, from the file key when there is one), or
// nullopt when the keychain cannot be used. Runs on the calling thread.
std::optional<std::vector<MasterKey>> keychainKeys(const std::optional<MasterKey>& fileKey) {
  MasterKey key{};
  switch (keychainRead(key)) {
    case KeychainRead::Found:
      if (fileKey && *fileKey != key) return std::vector<MasterKey>{key, *fileKey};
      return std::vector<MasterKey>{key};
    case KeychainRead::Missing: {
      auto fresh = fileKey ? fileKey : randomKey();
      if (fresh && keychainWrite(*fresh)) return std::vector<MasterKey>{*fresh};
      return std::nullopt;
    }
    case KeychainRead::Unavailable:
      break;
  }
  return std::nullopt;
}

}  // namespace

Result<MasterKey> loadOrCreateKeyFile(const std::filesystem::path& file) {
  auto existing = readKeyFile(file);
  if (existing) return existing;
  std::error_code ec;
  if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found) {
    return existing.error();  // present but unusable: never replace it
  }

  const auto folder = file.parent_path();
  std::filesystem::create_directories(folder, ec);
  if (ec) return osError(ec.value());
  ::chmod(folder.c_str(), 0700);

  auto key = randomKey();
  if (!key) return fail("no random bytes for a master key");
  // Created only if no file has that name yet: a second process racing us keeps the key that
  // got there first, and we read that one.
  const std::string_view bytes(reinterpret_cast<const char*>(key->data()), key->size());
  auto written = writeFileAtomically(file, bytes, {.mode = 0600, .replace = false, .beforeReplace = {}});
  if (written) return *key;
  if (written.error().code == EEXIST) return readKeyFile(file);
  return written.error();
}

std::vector<MasterKey> userMasterKeys() {
  const auto file = keyFilePath();
  std::optional<MasterKey> fileKey;
  if (file) {
    if (auto read = readKeyFile(*file)) fileKey = *read;
  }

  if (keychainReachable()) {
    // The keychain is asked on a thread of its own with its own event loop; this thread
    // just waits (first use only, bounded by the job timeouts).
    std::optional<std::vector<MasterKey>> fromKeychain;
    std::thread asker([&] { fromKeychain = keychainKeys(fileKey); });
    asker.join();
    if (fromKeychain) return *fromKeychain;
  }

  if (fileKey) return {*fileKey};
  if (!file) return {};
  if (auto created = loadOrCreateKeyFile(*file)) return {*created};
  return {};
}

std::shared_ptr<DataProtector> makeUserDataProtector() { return std::make_shared<AesGcmProtector>(&userMasterKeys); }

}  // namespace qir::platform
