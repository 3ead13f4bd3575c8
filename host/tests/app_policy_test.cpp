// Window policy: where the view may navigate, where downloads land.
#include "app/policy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using qir::app::Navigation;

TEST(Navigation, TheViewNeverLeavesTheApplicationOrigin) {
  const struct {
    const char* url;
    bool linkClicked;
    bool mainFrame;
    Navigation expected;
  } cases[] = {
      {"qir://app/index.html", false, true, Navigation::Allow},
      {"qir://app/", false, true, Navigation::Allow},
      {"qir://app/chat/42", true, true, Navigation::Allow},
      {"https://example.org/page", true, true, Navigation::OpenExternally},
      {"http://example.org/", true, true, Navigation::OpenExternally},
      {"https://example.org/page", false, true, Navigation::Refuse},  // script-driven, redirect, typed
      {"qir://other/index.html", false, true, Navigation::Refuse},
      {"qir://app:81/index.html", false, true, Navigation::Refuse},
      {"qir://user@app/index.html", false, true, Navigation::Refuse},
      {"file:///etc/passwd", false, true, Navigation::Refuse},  // e.g. a dropped file
      {"file:///home/u/a.html", true, true, Navigation::Refuse},
      {"javascript:alert(1)", true, true, Navigation::Refuse},
      {"data:text/html,<b>x</b>", true, true, Navigation::Refuse},
      {"mailto:someone@example.org", true, true, Navigation::Refuse},
      {"about:blank", false, true, Navigation::Refuse},
      {"about:blank", false, false, Navigation::Allow},
      {"https://example.org/", true, false, Navigation::Refuse},  // frames never go to the web
      {"qir://app/frame.html", false, false, Navigation::Allow},
  };
  // The streamed text names the failing row, since one test covers every case.
  for (const auto& c : cases)
    EXPECT_EQ(qir::app::decideNavigation(QUrl(QString::fromLatin1(c.url)), c.linkClicked, c.mainFrame), c.expected)
        << c.url << " link=" << c.linkClicked << " main=" << c.mainFrame;
}

// Expected origins keep the scheme, host and any port, and drop user info, path, query and
// fragment; about:blank gives "about:". The https row shows that a path spelling the application
// origin does not make a page part of it.
TEST(Navigation, PageOriginAsTheBridgeSeesIt) {
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"qir://app/index.html", "qir://app"},
      {"qir://app/chat/1?x=2#y", "qir://app"},
      {"qir://app:8080/index.html", "qir://app:8080"},  // not the application origin
      {"qir://application/index.html", "qir://application"},
      {"https://user:pw@evil.example:444/qir://app", "https://evil.example:444"},
      {"about:blank", "about:"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qir::app::originOf(QUrl(QString::fromLatin1(c.url))).toStdString(), c.origin) << c.url;
}

// Each test gets its own temporary folder. touch creates an empty file, and its ASSERT returns
// only from touch, not from the test.
class Downloads : public ::testing::Test {
 protected:
  QString path(const QString& name) const { return QDir(dir_.path()).filePath(name); }
  void touch(const QString& name) {
    QFile f(path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QTemporaryDir dir_;
};

// In these rows the number goes before the first dot that is not leading ("backup (1).tar.gz"),
// and at the end when there is no such dot. Each taken name moves it to the next free number.
TEST_F(Downloads, NeverOverwriteAnExistingFile) {
  ASSERT_TRUE(dir_.isValid());
  EXPECT_EQ(qir::app::downloadTarget(dir_.path(), "photo.jpg"), path("photo.jpg"));
  touch("photo.jpg");
  EXPECT_EQ(qir::app::downloadTarget(dir_.path(), "photo.jpg"), path("photo (1).jpg"));
  touch("photo (1).jpg");
  EXPECT_EQ(qir::app::downloadTarget(dir_.path(), "photo.jpg"), path("photo (2).jpg"));

  touch("backup.tar.gz");
  EXPECT_EQ(qir::app::downloadTarget(dir_.path(), "backup.tar.gz"), path("backup (1).tar.gz"));
  touch(".profile");
  EXPECT_EQ(qir::app::downloadTarget(dir_.path(), ".profile"), path(".profile (1)"));
  touch("README");
  EXPECT_EQ(qir::app::downloadTarget(dir_.path(), "README"), path("README (1)"));

  // A dangling link would be followed on write.
  ASSERT_TRUE(QFile::link(path("nowhere/target"), path("link.txt")));
  EXPECT_EQ(qir::app::downloadTarget(dir_.path(), "link.txt"), path("link (1).txt"));
}

// Directory parts after either kind of slash are dropped, leaving the final name. A name that is
// empty, blank or only dots after that gives no target.
TEST_F(Downloads, NamesCannotLeaveTheFolder) {
  ASSERT_TRUE(dir_.isValid());
  EXPECT_EQ(qir::app::downloadTarget(dir_.path(), "../../etc/passwd"), path("passwd"));
  EXPECT_EQ(qir::app::downloadTarget(dir_.path(), "/tmp/x.bin"), path("x.bin"));
  EXPECT_EQ(qir::app::downloadTarget(dir_.path(), "a\\..\\b.txt"), path("b.txt"));
  for (const char* bad : {"", "   ", ".", "..", "dir/", "../.."})
    EXPECT_FALSE(qir::app::downloadTarget(dir_.path(), QString::fromLatin1(bad))) << bad;
}

// Bidirectional overrides, isolates and marks, and C0 and C1 controls are removed, while non-Latin
// letters are kept. A name left empty, or reduced to dots or a folder, gives no target.
TEST_F(Downloads, ControlAndBidirectionalCharactersAreStripped) {
  ASSERT_TRUE(dir_.isValid());
  const struct {
    const char16_t* given;
    const char* saved;
  } cases[] = {
      {u"evil\u202Etxt.exe", "eviltxt.exe"},
      {u"a\u2066b\u2069\u200E\u200F\u061C.pdf", "ab.pdf"},
      {u"line\nbreak\ttab\u0001\u007F\u0085.txt", "linebreaktab.txt"},
      {u"\u202Ereport.txt", "report.txt"},
      {u"отчёт.txt", "отчёт.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qir::app::downloadTarget(dir_.path(), QString::fromUtf16(c.given)), path(QString::fromUtf8(c.saved)))
        << c.saved;
  }
  for (const char16_t* bad : {u"\u202E", u"\n\t", u"\u202E..", u"x/\u2066"})
    EXPECT_FALSE(qir::app::downloadTarget(dir_.path(), QString::fromUtf16(bad)));
}

// Names in running are treated as taken even though no file exists yet, so each pass, after adding
// its result, gets the next number.
TEST_F(Downloads, DownloadsStillRunningKeepTheirNames) {
  ASSERT_TRUE(dir_.isValid());
  QSet<QString> running;
  for (const char* expected : {"photo.jpg", "photo (1).jpg", "photo (2).jpg"}) {
    const auto target = qir::app::downloadTarget(dir_.path(), "photo.jpg", running);
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, path(QString::fromLatin1(expected)));
    running.insert(*target);
  }
}

// With the added argument, a clicked web link opens the browser only while the user is active;
// application pages are allowed either way.
TEST(Navigation, APageCannotOpenTheBrowserOnItsOwn) {
  const QUrl web(QStringLiteral("https://example.org/page"));
  EXPECT_EQ(qir::app::decideNavigation(web, true, true, /*userActive=*/true), Navigation::OpenExternally);
  EXPECT_EQ(qir::app::decideNavigation(web, true, true, /*userActive=*/false), Navigation::Refuse);
  EXPECT_EQ(qir::app::decideNavigation(QUrl(QStringLiteral("qir://app/x")), true, true, false), Navigation::Allow);
}

}  // namespace
