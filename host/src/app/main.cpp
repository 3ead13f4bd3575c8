// QIR Desktop: one window with the interface in a browser view, a command bridge, an HTTP
// bridge restricted to the server origin and the per-user state file.
#include "app/application.h"
#include "app/config.h"
#include "app/scheme_handler.h"
#include "app/single_instance.h"
#include "app/start_trace.h"
#include "app/startup_thread.h"
#include "bridge/identity.h"
#include "bridge/run_key.h"
#include "platform/memory.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace {

constexpr const char* kRunFailure = "error while running kesta application";

QtMessageHandler previousMessageHandler = nullptr;

// Qt ends the process on a fatal message (no window system to connect to, for one) by aborting.
// Such a message means the application cannot run: report it with its cause and exit with a
// failure status like every other start-up failure.
void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "%s: %s\n", kRunFailure, qPrintable(message));
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (previousMessageHandler) {
    previousMessageHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}

std::string qwebchannelScript() {
  QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("qwebchannel.js is not available");
  return f.readAll().toStdString();
}

int run() {
  qir::app::traceStep("process entry");
  previousMessageHandler = qInstallMessageHandler(onQtMessage);
  qir::app::registerAppScheme();

  // 1. The per-run command key. 2. The bridge script that carries it is built by the application,
  // beside the state file whose flags it hands to the page.
  std::string key = qir::bridge::makeRunKey();

  // 3. The configuration, on its own start-up thread with an 8 MiB stack.
  qir::app::AppConfig config;
  qir::app::runOnStartupThread([&config] { config = qir::app::buildConfig(); });
  qir::app::traceStep("configuration built");

  QCoreApplication::setApplicationName(QString::fromUtf8(qir::kProductName));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(qir::kProductVersion));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(qir::kIdentifier));
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

  // The host reads no command-line options: Qt and the browser view get the program name only.
  static char programName[] = "qir-desktop";
  static char* qtArgv[] = {programName, nullptr};
  static int qtArgc = 1;
  QApplication qtApp(qtArgc, qtArgv);
  qir::app::traceStep("application object");

  // One running copy per data folder: a later start brings that copy's window forward and ends.
  auto instance = qir::app::SingleInstance::claim(config.profileFolder.parent_path());
  if (!instance) throw std::runtime_error(instance.error().message);
  if ((*instance)->role() == qir::app::SingleInstance::Role::Another) {
    if ((*instance)->wakeFirst()) return 0;
    throw std::runtime_error("another copy of the application is running and does not answer");
  }

  // 4. The application, 5. window `main` and the event loop.
  qir::app::Application app(std::move(config), std::move(key), qwebchannelScript());
  app.run();
  qir::app::traceStep("window shown");
  if (auto listening = (*instance)->listen([&app] { app.bringForward(); }); !listening) {
    std::fprintf(stderr, "%s\n", listening.error().message.c_str());  // later starts open a second window
  }

  // Freed memory goes back to the system once a minute, so a window left open for hours does not
  // keep the peak of everything it ever did; and once when the start is over (the interface is
  // loaded and shown by then), so the start-up's own garbage is not held until the first minute.
  QTimer releaseFreed;
  QObject::connect(&releaseFreed, &QTimer::timeout, [] { qir::platform::returnFreedMemory(); });
  releaseFreed.start(std::chrono::minutes(1));
  QTimer::singleShot(std::chrono::seconds(2), [] {
    qir::platform::returnFreedMemory();
    qir::app::traceStep("freed memory returned after the start");
  });
  return qtApp.exec();
}

}  // namespace

int main(int, char**) {
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kRunFailure, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unknown failure\n", kRunFailure);
  }
  return 1;
}
