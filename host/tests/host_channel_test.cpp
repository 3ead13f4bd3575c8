// Events from the host to the page: the web channel object's hostEvent signal, what the bridge
// script does with it, and how the end of a download is named.
#include "bridge/host_channel.h"
#include "app/policy.h"
#include "bridge/bridge_script.h"
#include "bridge/command_dispatcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace {

using qir::app::DownloadEnd;

TEST(HostChannelEvents, AnEventReachesThePageAsItsNameAndJsonText) {
  qir::bridge::CommandDispatcher dispatcher("key", "qir://app", {}, qir::bridge::Services{});
  qir::bridge::HostChannel host(dispatcher, [] { return QStringLiteral("qir://app"); });
  std::vector<std::pair<QString, QString>> sent;
  QObject::connect(&host, &qir::bridge::HostChannel::hostEvent,
                   [&](const QString& name, const QString& payload) { sent.emplace_back(name, payload); });

  host.sendEvent(QStringLiteral("download_end"),
                 {{"url", "blob:qir://app/1"}, {"file", "план (1).txt"}, {"state", "written"}});
  // A file name that is not UTF-8 still makes a readable event.
  host.sendEvent(QStringLiteral("download_end"), {{"file", std::string("bad\xff name")}, {"state", "failed"}});

  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, QStringLiteral("download_end"));
  const auto first = nlohmann::json::parse(sent[0].second.toStdString());
  EXPECT_EQ(first.at("url"), "blob:qir://app/1");
  EXPECT_EQ(first.at("file"), "план (1).txt");
  EXPECT_EQ(first.at("state"), "written");
  const auto second = nlohmann::json::parse(sent[1].second.toStdString());
  EXPECT_EQ(second.at("state"), "failed");
  EXPECT_EQ(second.at("file").get<std::string>().rfind("bad", 0), 0u);
}

TEST(HostChannelEvents, TheBridgeScriptOffersListenAndDeliversHostEvents) {
  const std::string script = qir::bridge::buildBridgeScript("var QWebChannel = 1;", "AbCdE");
  EXPECT_NE(script.find("host.hostEvent.connect(deliver)"), std::string::npos);
  EXPECT_NE(script.find("Object.freeze({ invoke: invoke, listen: listen"), std::string::npos);
}

TEST(DownloadEnds, WrittenOnlyWhenCompletedWithTheFileInPlace) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString present = QDir(dir.path()).filePath(QStringLiteral("отчёт.pdf"));
  QFile file(present);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("%PDF");
  file.close();
  const QString missing = QDir(dir.path()).filePath(QStringLiteral("нет.pdf"));

  const struct {
    bool completed;
    bool cancelled;
    QString path;
    DownloadEnd expected;
    const char* name;
  } cases[] = {
      {true, false, present, DownloadEnd::Written, "written"},
      {true, false, missing, DownloadEnd::Failed, "failed"},     // completed, yet nothing on disk
      {true, false, dir.path(), DownloadEnd::Failed, "failed"},  // a folder is no file
      {true, false, QString(), DownloadEnd::Failed, "failed"},
      {false, true, present, DownloadEnd::Cancelled, "cancelled"},
      {false, false, present, DownloadEnd::Failed, "failed"},  // interrupted
  };
  for (const auto& c : cases) {
    const DownloadEnd end = qir::app::downloadEnd(c.completed, c.cancelled, c.path);
    EXPECT_EQ(end, c.expected) << c.path.toStdString() << " completed=" << c.completed;
    EXPECT_EQ(qir::app::downloadEndName(end), QString::fromLatin1(c.name));
  }
}

}  // namespace
