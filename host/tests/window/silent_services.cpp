// A desktop whose session services hang: takes the names of the notification service and of the
// keychains on the session bus and never answers a call made to them. Each call is reported on
// stdout as "call <interface> <member>"; "ready" once every name is taken.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <cstdio>

namespace {

class Silent : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    std::printf("call %s %s\n", qPrintable(message.interface()), qPrintable(message.member()));
    std::fflush(stdout);
    return true;  // taken, and never answered
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return 1;
  Silent silent;
  if (!bus.registerVirtualObject(QStringLiteral("/"), &silent, QDBusConnection::SubPath)) return 1;
  for (const char* name : {"org.freedesktop.Notifications", "org.freedesktop.secrets", "org.kde.kwalletd5",
                           "org.kde.kwalletd6", "org.kde.kwalletd"}) {
    if (!bus.registerService(QString::fromLatin1(name))) return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  return app.exec();
}
