/*
 * Checks how request paths turn into built-in files, from the embedded table through path
 * normalisation to the answers AssetServer gives. The embedded page is compared with its source on
 * disk, so the build has to define CORVELLE_START_PAGE_SOURCE and CORVELLE_SERVICE_ORIGIN. Lookup
 * order and error cases run on made-up tables instead, whose contents are compressed here and
 * expanded again by the code under test. Those tests fill the table first, then build the server
 * on it and keep both alive together.
 */
#include "platform/shell/asset_serving.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/builtin_files.h"

namespace corvelle::shell {
namespace {

// Binary mode keeps carriage returns, which the byte-for-byte comparison needs. A file that can't
// be opened is reported without ending the test and yields an empty string.
std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The page as the build embeds it: the source with the configured service origin in place of the
// release one (the same text in a release build).
std::string expectedStartPage() {
  std::string page = readFile(CORVELLE_START_PAGE_SOURCE);
  const std::string release = "https://corvelle.app/app";
  const std::string configured = std::string(CORVELLE_SERVICE_ORIGIN) + "/app";
  // The search resumes behind the inserted text, so a configured origin that itself contains the
  // release address is not replaced again without end.
  for (size_t at = page.find(release); at != std::string::npos;
       at = page.find(release, at + configured.size())) {
    page.replace(at, release.size(), configured);
  }
  return page;
}

// The buffer starts at the encoder's worst-case size. `size` carries that capacity in and the
// number of bytes written out, and the final resize drops the unused tail.
std::vector<uint8_t> compress(std::string_view text) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, text.size(),
      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A table of made-up files; the compressed bytes live as long as the table.
class FakeTable {
 public:
  // The recorded size is that of the uncompressed content, which is what expandBrotli is given to
  // check its output against.
  void add(std::string_view path, std::string_view content, std::string_view mime = "text/html") {
    // Each block sits behind its own pointer, so growing data_ moves only the pointers and leaves
    // the vectors where they are.
    data_.push_back(std::make_unique<std::vector<uint8_t>>(compress(content)));
    entries_.push_back({path, mime, *data_.back(), content.size()});
  }
  // Takes bytes and size as given, without checking that they agree, so that a test can enter a
  // corrupt file.
  void addRaw(std::string_view path, std::vector<uint8_t> brotli, size_t size) {
    data_.push_back(std::make_unique<std::vector<uint8_t>>(std::move(brotli)));
    entries_.push_back({path, "text/html", *data_.back(), size});
  }
  // The span points into entries_, and a later add may reallocate that vector, so call this after
  // the last file is added.
  std::span<const BuiltinFile> table() const { return entries_; }

 private:
  std::vector<std::unique_ptr<std::vector<uint8_t>>> data_;
  std::vector<BuiltinFile> entries_;
};

TEST(BuiltinFileTable, HoldsOnlyTheStartPage) {
  const auto table = builtinFileTable();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].path, "/index.html");
  EXPECT_EQ(table[0].mimeType, "text/html");
  EXPECT_EQ(table[0].size, expectedStartPage().size());
  EXPECT_LT(table[0].brotli.size(), table[0].size);
}

TEST(BuiltinFileTable, ExpandsToTheStartPageByteForByte) {
  const BuiltinFile& page = builtinFileTable()[0];
  const Result<std::string> expanded = expandBrotli(page.brotli, page.size);
  ASSERT_TRUE(expanded) << expanded.error().message;
  EXPECT_EQ(*expanded, expectedStartPage());
}

// An empty result is not turned into the default name: "" and "/" give "index.html", but "//" and
// "%2F" give "". Dot segments are kept as they are, and each invalid UTF-8 byte becomes one
// U+FFFD, so "%C0%AF" gives two.
TEST(AssetLookupPath, NormalisesTheRequestPath) {
  struct Case {
    std::string raw;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/index.html/", "index.html"},
      {"/guide/", "guide"},
      {"//", ""},      // one trailing "/" goes, the leading one after it
      {"/a//", "a/"},  // only one trailing "/" is removed
      {"/%69ndex.html", "index.html"},
      {"/a%2Fb", "a/b"},
      {"/a%2F", "a/"},    // the trailing "/" is looked at before decoding
      {"%2F", ""},        // a decoded leading "/" is removed like a literal one
      {"/%zz%", "%zz%"},  // "%" without two hex digits stays
      {"/%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
      {"/%FF", "\xEF\xBF\xBD"},
      {"/%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"/../secret", "../secret"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(assetLookupPath(c.raw), c.expected) << "raw path \"" << c.raw << "\"";
  }
}

// With one file in the table, "/index" can match once ".html" is added, while paths such as
// "/anything/else" or "/.." match nothing and get the start page as the last resort.
TEST(AssetServer, EveryPathServesTheStartPage) {
  const AssetServer server(builtinFileTable());
  const std::string page = expectedStartPage();
  const std::vector<std::string> paths = {
      "/",
      "/index.html",
      "/index",
      "/index.html/",
      "/anything/else",
      "/%69ndex.html",
      "/%69%6E%64%65%78",
      "",
      "//",
      "/%FF",
      "/%00",
      "/..",
      "/../../etc/passwd",
      "/%2e%2e/%2e%2e/etc/passwd",
      "/..%2F..%2Findex.html",
      "/%",
      "/app",
  };
  for (const std::string& path : paths) {
    const Result<AssetResponse> response = server.serve(path);
    ASSERT_TRUE(response) << "path \"" << path << "\": " << response.error().message;
    EXPECT_EQ(response->body, page) << "path \"" << path << "\"";
    // The page is HTML wherever it answers from, so it keeps its media type.
    EXPECT_EQ(response->mimeType, "text/html") << "path \"" << path << "\"";
  }
}

TEST(AssetServer, ExpandsOnceAndKeepsTheResult) {
  const AssetServer server(builtinFileTable());
  const Result<AssetResponse> first = server.serve("/");
  const Result<AssetResponse> second = server.serve("/index.html");
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // Compares addresses, not text: equal pointers mean the second answer reuses the stored
  // expansion. Both results are still alive here, so a freed and reused buffer can't cause the
  // match.
  EXPECT_EQ(first->body.data(), second->body.data());
}

TEST(AssetServer, ConcurrentFirstRequestsShareOneExpansion) {
  const AssetServer server(builtinFileTable());
  constexpr int kThreads = 8;
  std::vector<const char*> bodies(kThreads, nullptr);
  {
    // The inner block ends before the results are read because the jthread destructors join there.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // `i` is captured by value because the loop goes on changing it. Each thread writes only its
      // own element, so the vector needs no lock.
      threads.emplace_back([&server, &bodies, i] {
        const Result<AssetResponse> response = server.serve("/");
        bodies[i] = response ? response->body.data() : nullptr;
      });
    }
  }
  ASSERT_NE(bodies[0], nullptr);
  // For const char* EXPECT_EQ compares the pointers, so a second expansion with the same text
  // would still fail.
  for (const char* body : bodies) {
    EXPECT_EQ(body, bodies[0]);
  }
}

// The files overlap on purpose. "about" exists bare and with ".html", so the bare name must win;
// "notes" exists as "notes.html" and "notes/index.html", so the former must win; "guide" has only
// its index. "/notes/" loses its slash first and so gives the same answer as "/notes".
TEST(AssetServer, TriesThePathThenHtmlThenIndexThenTheStartPage) {
  FakeTable files;
  files.add("/index.html", "start");
  files.add("/about", "about bare");
  files.add("/about.html", "about html");
  files.add("/notes.html", "notes html");
  files.add("/notes/index.html", "notes index");
  files.add("/guide/index.html", "guide index");
  files.add("/style.css", "body{}", "text/css");
  const AssetServer server(files.table());

  struct Case {
    std::string path;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/about", "about bare"},    {"/about.html", "about html"},
      {"/notes", "notes html"},    {"/notes/", "notes html"},
      {"/guide", "guide index"},   {"/guide/", "guide index"},
      {"/gu%69de", "guide index"}, {"/style.css", "body{}"},
      {"/missing", "start"},       {"/", "start"},
  };
  for (const Case& c : cases) {
    const Result<AssetResponse> response = server.serve(c.path);
    ASSERT_TRUE(response) << c.path << ": " << response.error().message;
    EXPECT_EQ(response->body, c.body) << c.path;
  }
  EXPECT_EQ(server.serve("/style.css")->mimeType, "text/css");
}

TEST(AssetServer, FailsWithNotFoundWithoutAStartPage) {
  FakeTable files;
  files.add("/about.html", "about");
  const AssetServer server(files.table());

  // A file that exists is still served; only paths that need the missing start page fail.
  EXPECT_TRUE(server.serve("/about"));
  for (const std::string path : {"/", "", "/index.html", "/elsewhere"}) {
    const Result<AssetResponse> response = server.serve(path);
    ASSERT_FALSE(response) << path;
    EXPECT_NE(response.error().message.find("no built-in file"), std::string::npos)
        << response.error().message;
  }
  EXPECT_FALSE(AssetServer({}).serve("/"));
}

TEST(ExpandBrotli, RejectsDataThatDoesNotGiveTheRecordedFile) {
  const std::string text = "<!DOCTYPE html>\r\n<p>Corvelle</p>\r\n";
  const std::vector<uint8_t> good = compress(text);
  // The untouched stream must expand first, otherwise the failures below would prove nothing about
  // the changes made to it.
  ASSERT_TRUE(expandBrotli(good, text.size()));

  // Each variant breaks one thing: the stream lacks its last two bytes, has one byte too many, or
  // is whole but recorded one byte too short or too long.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 2);
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0x00);
  struct Case {
    std::string name;
    std::vector<uint8_t> data;
    size_t size;
  };
  const std::vector<Case> cases = {
      {"not brotli at all", {'<', 'h', 't', 'm', 'l', '>', 0xff, 0xff, 0xff}, 9},
      {"empty", {}, 0},
      {"truncated", truncated, text.size()},
      {"bytes after the stream", trailing, text.size()},
      {"recorded size too small", good, text.size() - 1},
      {"recorded size too large", good, text.size() + 1},
  };
  for (const Case& c : cases) {
    const Result<std::string> result = expandBrotli(c.data, c.size);
    EXPECT_FALSE(result) << c.name;
  }
}

// Asks twice because the first failure must not be stored and then answered as a page. The message
// has to name the file.
TEST(AssetServer, CorruptEntryIsAnErrorEveryTime) {
  FakeTable files;
  files.addRaw("/index.html", {0x1b, 0xff, 0xff, 0xff, 0x00, 0x13, 0x37}, 3038);
  const AssetServer server(files.table());
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Result<AssetResponse> response = server.serve("/");
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().message.find("/index.html"), std::string::npos)
        << response.error().message;
  }
}

}  // namespace
}  // namespace corvelle::shell
