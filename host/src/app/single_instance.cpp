#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>

#include <sys/stat.h>

#include <cstdlib>

namespace qir::app {

namespace {

constexpr char kWakeMessage[] = "forward\n";

// The folder for the lock and the socket, and the stem of their names.
Result<std::pair<QString, QString>> placeFor(const std::filesystem::path& dataFolder) {
  const QString data = QString::fromStdString(dataFolder.string());
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && QFileInfo(QString::fromLocal8Bit(runtime)).isDir()) {
    // Several data folders (several "users" in tests) may share one runtime folder.
    const QByteArray digest = QCryptographicHash::hash(data.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return std::pair{QString::fromLocal8Bit(runtime), QStringLiteral("ru.qir.desktop-") + QString::fromLatin1(digest)};
  }
  if (!QDir().mkpath(data)) return fail("the data folder cannot be created: " + dataFolder.string());
  ::chmod(dataFolder.c_str(), 0700);
  return std::pair{data, QStringLiteral("instance")};
}

}  // namespace

SingleInstance::SingleInstance(Role role, QString socketPath, std::unique_ptr<QLockFile> lock)
    : role_(role), socketPath_(std::move(socketPath)), lock_(std::move(lock)) {}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::filesystem::path& dataFolder) {
  auto place = placeFor(dataFolder);
  if (!place) return place.error();
  const auto& [folder, stem] = *place;
  const QString socketPath = folder + QLatin1Char('/') + stem + QStringLiteral(".socket");
  auto lock = std::make_unique<QLockFile>(folder + QLatin1Char('/') + stem + QStringLiteral(".lock"));
  // Never stale by age: only a lock whose process is gone is taken over.
  lock->setStaleLockTime(0);
  if (lock->tryLock(0)) {
    return std::unique_ptr<SingleInstance>(new SingleInstance(Role::First, socketPath, std::move(lock)));
  }
  if (lock->error() == QLockFile::LockFailedError) {
    return std::unique_ptr<SingleInstance>(new SingleInstance(Role::Another, socketPath, nullptr));
  }
  return fail("the instance lock in " + folder.toStdString() + " cannot be taken");
}

bool SingleInstance::wakeFirst(int timeoutMs) {
  // The first copy may still be starting: its socket appears once its window exists.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (socket.waitForConnected(500)) {
      socket.write(kWakeMessage);
      const bool sent = socket.waitForBytesWritten(2000);
      socket.disconnectFromServer();
      return sent;
    }
    QThread::msleep(100);
  }
  return false;
}

Result<void> SingleInstance::listen(std::function<void()> wake) {
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(socketPath_);  // left by a copy that was killed; we hold the lock
  if (!server_->listen(socketPath_)) return fail("cannot listen on " + socketPath_.toStdString());
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [server = server_.get(), wake] {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, wake] {
        if (socket->readAll().contains('\n') && wake) wake();
        socket->disconnectFromServer();
      });
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
  return {};
}

}  // namespace qir::app
