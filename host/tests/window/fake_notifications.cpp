// A stand-in for the desktop's notification service (org.freedesktop.Notifications) on the
// session bus, for tests. Prints "ready", then one line per Notify call:
//   notify <id> <replaces> <summary> TAB <body> TAB <actions joined by |>
// and reads commands from stdin: "click <id>" invokes the default action and closes it.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QVariantMap>

#include <unistd.h>
#include <cstdio>
#include <iostream>
#include <string>

// With ExportAllSlots, the public slots become the interface's D-Bus methods under their own
// names, so the names must match the interface exactly.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  using QObject::QObject;

 public slots:
  QStringList GetCapabilities() {
    return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")};
  }

  uint Notify(const QString&, uint replaces, const QString&, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap&, int) {
    // A nonzero `replaces` reuses that id; otherwise ids count up from 1.
    const uint id = replaces ? replaces : ++last_;
    // Summary, body and actions are separated by tabs. A test reading this output relies on this
    // layout.
    std::printf("notify %u %u %s\t%s\t%s\n", id, replaces, qPrintable(summary), qPrintable(body),
                qPrintable(actions.join(QLatin1Char('|'))));
    std::fflush(stdout);
    return id;
  }

  // Only logs the call; no NotificationClosed signal is emitted.
  void CloseNotification(uint id) {
    std::printf("close %u\n", id);
    std::fflush(stdout);
  }

 signals:
  void ActionInvoked(uint id, const QString& action);
  void NotificationClosed(uint id, uint reason);

 public:
  // Lines that do not match "click <id>" are ignored, and the id is not checked against ids
  // already handed out.
  void command(const std::string& line) {
    unsigned id = 0;
    if (std::sscanf(line.c_str(), "click %u", &id) == 1) {
      emit ActionInvoked(id, QStringLiteral("default"));
      emit NotificationClosed(id, 2);
    }
  }

 private:
  uint last_ = 0;
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  FakeNotifications server;
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Both the object and the service name must register, or the process exits with status 1.
  if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
      !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
    std::fprintf(stderr, "cannot register on the session bus: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  // stdin is read when it becomes readable. At end of input the app quits, so closing the pipe
  // ends the fake.
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    std::string line;
    if (!std::getline(std::cin, line)) return app.quit();
    server.command(line);
  });
  // Printed only after registration, so a test can wait for "ready" before sending notifications.
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

#include "fake_notifications.moc"
