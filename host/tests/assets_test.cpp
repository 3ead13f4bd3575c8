// Interface files: build-time embedding, lookup order, content types, the document policy.
#include "assets/asset_store.h"
#include "assets/content_policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qir::assets {
// Tables generated at build time from the listed folders.
std::span<const EmbeddedFile> fixtureFiles();      // generated from tests/fixtures/embedded
std::span<const EmbeddedFile> placeholderFiles();  // generated from src/assets/placeholder
}  // namespace qir::assets

namespace {

using namespace qir::assets;
namespace fs = std::filesystem;

// Reads raw bytes; a file that cannot be opened gives an empty string.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each regular file under the fixture folder must be found at "/" plus its relative path with
// identical bytes. Equal counts mean the table has no extra entries. The last loop holds each
// compressed size below the original size plus 16.
TEST(Assets, EveryFileOfTheDirectoryIsEmbeddedAndDecompressesToItsBytes) {
  const fs::path root = QIR_FIXTURE_DIR;
  const AssetStore store(fixtureFiles());
  size_t onDisk = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    ++onDisk;
    // generic_string uses '/' separators on every platform, matching the stored paths.
    const std::string path = "/" + fs::relative(e.path(), root).generic_string();
    ASSERT_TRUE(store.contains(path)) << path;
    const auto asset = store.find(path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->path, path);
    EXPECT_EQ(asset->body, readFile(e.path())) << path;  // binary, empty and spaced names included
  }
  EXPECT_EQ(fixtureFiles().size(), onDisk);
  for (const auto& f : fixtureFiles()) EXPECT_LT(f.compressedSize, f.size + 16) << f.path;
}

// The comments in the rows give the order. A path with a trailing slash tries its index, and
// anything unmatched, including "" and "/../index.html", falls back to /index.html.
TEST(Assets, LookupTriesPathThenHtmlThenIndexThenRootIndex) {
  const AssetStore store(fixtureFiles());
  const struct {
    const char* request;
    const char* served;
  } cases[] = {
      {"/notes", "/notes"},  // the path itself beats path + ".html"
      {"/about", "/about.html"},
      {"/guide", "/guide.html"},  // path + ".html" beats path + "/index.html"
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/assets/main.js", "/assets/main.js"},
      {"/assets/with space.txt", "/assets/with space.txt"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/assets", "/index.html"},
      {"/missing/deep/page.js", "/index.html"},  // unknown paths get the index document
      {"/../index.html", "/index.html"},
  };
  for (const auto& c : cases) {
    const auto asset = store.find(c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->path, c.served) << c.request;
  }
}

// Per these rows the extension match ignores case (.JS), only the last extension counts
// (.html.bin), and no extension gives octet-stream. Found assets carry the type of the path
// served, so /docs, served as /docs/index.html, is text/html.
TEST(Assets, ContentTypeFollowsTheExtension) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-3f2a.css", "text/css"},
      {"/assets/index-3f2a.js", "text/javascript"},
      {"/assets/lottie-9c1d.JS", "text/javascript"},
      {"/assets/icon.svg", "image/svg+xml"},
      {"/assets/logo.png", "image/png"},
      {"/data.json", "application/json"},
      {"/assets/font.woff2", "font/woff2"},
      {"/notes", "application/octet-stream"},
      {"/archive.html.bin", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(AssetStore::contentType(c.path), c.type) << c.path;

  const AssetStore store(fixtureFiles());
  EXPECT_EQ(store.find("/docs")->contentType, "text/html");
  EXPECT_EQ(store.find("/assets/app.css")->contentType, "text/css");
  EXPECT_EQ(store.find("/assets/main.js")->contentType, "text/javascript");
}

// Without /index.html, unknown paths find nothing, while the .html fallback for /about still
// works.
TEST(Assets, WithoutAnIndexDocumentUnknownPathsFindNothing) {
  const auto files = fixtureFiles();
  std::vector<EmbeddedFile> noIndex;
  for (const auto& f : files)
    if (f.path != "/index.html") noIndex.push_back(f);
  const AssetStore store(noIndex);
  EXPECT_FALSE(store.find("/missing"));
  EXPECT_TRUE(store.find("/about"));
}

// The recorded size of 100 does not match these bytes, so find must throw rather than return them.
// One extra recorded byte on a real file must also throw.
TEST(Assets, CorruptStoredDataIsAnErrorNotGarbage) {
  static const unsigned char garbage[] = {0x1b, 0xff, 0x00, 0x13, 0x37, 0x42};
  const EmbeddedFile files[] = {{"/index.html", garbage, sizeof garbage, 100}};
  const AssetStore store(files);
  EXPECT_THROW(store.find("/"), std::runtime_error);

  // A stream that decodes to fewer bytes than recorded is as wrong as one that does not decode.
  const auto real = fixtureFiles();
  const auto about =
      std::find_if(real.begin(), real.end(), [](const EmbeddedFile& f) { return f.path == "/about.html"; });
  ASSERT_NE(about, real.end());
  EmbeddedFile wrongSize = *about;
  wrongSize.size += 1;
  EXPECT_THROW(decompress(wrongSize), std::runtime_error);
}

// Checks the shipped interface table, not a fixture: its index carries the title, the root element
// and the language.
TEST(Assets, TheBuiltInInterfaceHasAnIndexDocumentWithTheRootElement) {
  const AssetStore store(interfaceFiles());
  const auto index = store.find("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->path, "/index.html");
  EXPECT_NE(index->body.find("<title>QIR Desktop</title>"), std::string::npos);
  EXPECT_NE(index->body.find("id=\"root\""), std::string::npos);
  EXPECT_NE(index->body.find("lang=\"ru\""), std::string::npos);
}

// The interface build and the placeholder page (used when no interface is built) both carry the
// host's policy for the configured server, so the page is held to it before any script runs.
TEST(ContentPolicy, EveryIndexDocumentCarriesThePolicyForTheServer) {
  // The meta attributes must appear verbatim, with the policy built for QIR_SERVER_ORIGIN, and no
  // %QIR_CSP% token may remain.
  const std::string meta =
      "http-equiv=\"Content-Security-Policy\" content=\"" + contentSecurityPolicy(QIR_SERVER_ORIGIN) + "\"";
  // Both tables are checked by name, so a failure tells which one lacks the policy.
  for (const auto& [name, files] :
       {std::pair{"interface", interfaceFiles()}, std::pair{"placeholder", placeholderFiles()}}) {
    const auto index = AssetStore(files).find("/index.html");
    ASSERT_TRUE(index) << name;
    EXPECT_NE(index->body.find(meta), std::string::npos) << name << ":\n" << index->body.substr(0, 600);
    EXPECT_EQ(index->body.find("%QIR_CSP%"), std::string::npos) << name;
  }
}

TEST(ContentPolicy, AllowsOnlyTheApplicationAndTheServerOrigin) {
  const std::string p = contentSecurityPolicy("https://chat.example.org:3010");
  EXPECT_NE(p.find("script-src 'self';"), std::string::npos) << p;
  EXPECT_NE(p.find("connect-src 'self' https://chat.example.org:3010 wss://chat.example.org:3010 "), std::string::npos)
      << p;
  EXPECT_NE(p.find("img-src 'self' data: blob: https://chat.example.org:3010;"), std::string::npos) << p;
  EXPECT_NE(p.find("media-src 'self' data: blob: https://chat.example.org:3010;"), std::string::npos) << p;
  EXPECT_EQ(p.find("https:;"), std::string::npos) << p;
  EXPECT_EQ(p.find("https: "), std::string::npos) << p;
  EXPECT_NE(p.find("object-src 'none'"), std::string::npos) << p;
  EXPECT_NE(p.find("frame-src 'none'"), std::string::npos) << p;
  EXPECT_EQ(p.find("unsafe-eval"), std::string::npos) << p;
  EXPECT_EQ(p.find("http://"), std::string::npos) << p;
}

// Pictures named by messages and profiles load from nowhere but the configured origins.
TEST(ContentPolicy, ExtraMediaOriginsJoinOnlyPicturesAndMedia) {
  // Space-separated extra origins join img-src and media-src only, and the first connect-src stays
  // as computed for the server. Empty and blank extras give the same policy, and wildcards, paths,
  // plain http, bare schemes, keywords or separators throw invalid_argument.
  const std::string p =
      contentSecurityPolicy("https://chat.example.org", "https://cdn.example.org https://img.example.net:8443");
  const std::string sources =
      "'self' data: blob: https://chat.example.org https://cdn.example.org https://img.example.net:8443;";
  EXPECT_NE(p.find("img-src " + sources), std::string::npos) << p;
  EXPECT_NE(p.find("media-src " + sources), std::string::npos) << p;
  EXPECT_EQ(p.find("connect-src 'self' https://chat.example.org wss://chat.example.org data: blob:;"),
            p.find("connect-src"))
      << p;
  EXPECT_EQ(contentSecurityPolicy("https://chat.example.org", ""),
            contentSecurityPolicy("https://chat.example.org", " "));
  for (const char* bad : {"https://cdn.example.org; script-src *", "http://cdn.example.org", "https:", "*",
                          "https://*.example.org", "https://cdn.example.org/path", "'unsafe-inline'", "data:"})
    EXPECT_THROW(contentSecurityPolicy("https://chat.example.org", bad), std::invalid_argument) << bad;
}

// A server origin must be https with a host and nothing after it.
TEST(ContentPolicy, RefusesAnOriginThatWouldBendThePolicy) {
  for (const char* bad : {"http://localhost:3010", "https://", "localhost:3010", "https://a.org; script-src *",
                          "https://a.org 'unsafe-eval'", "https://a.org,evil"})
    EXPECT_THROW(contentSecurityPolicy(bad), std::invalid_argument) << bad;
}

// The meta becomes the first child of the first head tag, matched without regard to case and not
// confused with header. When no head exists, one is made after the html tag or at the very start.
// Quotes in the policy become &quot;, and the meta comes before any script.
TEST(ContentPolicy, MetaElementComesFirstInTheHead) {
  const std::string policy = "script-src 'self'; x-test \"q\"";
  const struct {
    const char* html;
    const char* expectedPrefix;
  } cases[] = {
      {"<!doctype html><html><head><script src=a.js></script></head></html>", "<!doctype html><html><head><meta "},
      {"<HTML><HEAD lang=\"ru\"><title>t</title></HEAD></HTML>", "<HTML><HEAD lang=\"ru\"><meta "},
      {"<html><body><header>x</header><head></head>", "<html><body><header>x</header><head><meta "},
      {"<html lang=ru><body>no head</body></html>", "<html lang=ru><head><meta "},
      {"just text", "<head><meta "},
  };
  for (const auto& c : cases) {
    const std::string out = withContentSecurityPolicy(c.html, policy);
    EXPECT_EQ(out.rfind(c.expectedPrefix, 0), 0u) << out;
    EXPECT_NE(out.find("http-equiv=\"Content-Security-Policy\" content=\"script-src 'self'; x-test &quot;q&quot;\">"),
              std::string::npos)
        << out;
    const size_t meta = out.find("<meta ");
    const size_t script = out.find("<script");
    if (script != std::string::npos) {
      EXPECT_LT(meta, script);
    }
  }
}

}  // namespace
