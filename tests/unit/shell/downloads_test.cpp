#include "platform/shell/downloads.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace corvelle::shell {
namespace {

// Allows what the program's isAllowedUrl allows for a service at service.test: the service over
// https and the built-in page's own scheme. Records every address it was asked about.
struct FakeAllowList {
  std::vector<std::string> asked;

  AllowListCheck check() {
    return [this](const Url& url) {
      asked.push_back(url.href());
      return (url.scheme() == "https" && url.hostname() == "service.test") ||
             url.scheme() == "corvelle-shell";
    };
  }
};

struct OriginCase {
  const char* source;
  bool accepted;
};

TEST(DownloadOriginTest, OnlyAllowedHttpOriginsAndBlobsMadeThereAreAccepted) {
  const OriginCase cases[] = {
      {"https://service.test/files/report.pdf", true},
      {"https://service.test:8443/report.pdf", true},
      {"HTTPS://SERVICE.TEST/report.pdf", true},
      {"https://user:secret@service.test/report.pdf", true},
      {"https://foreign.test/report.pdf", false},
      {"https://service.test.foreign.test/report.pdf", false},
      {"http://service.test/report.pdf", false},
      // A blob: address carries the origin of the page that made it.
      {"blob:https://service.test/6f1c2a9e-7b1d-4d3c-9a51-3f5e2b8c0d11", true},
      {"blob:https://service.test:8443/6f1c2a9e", true},
      {"blob:https://foreign.test/6f1c2a9e-7b1d-4d3c-9a51-3f5e2b8c0d11", false},
      {"blob:null/6f1c2a9e-7b1d-4d3c-9a51-3f5e2b8c0d11", false},
      {"blob:file:///6f1c2a9e", false},
      {"blob:data:text/plain,hello", false},
      {"blob:corvelle-shell://corvelle.localhost/6f1c2a9e", false},
      {"blob:", false},
      // Addresses that name no site, even where the window would show them.
      {"data:text/plain;base64,aGVsbG8=", false},
      {"data:application/octet-stream,https://service.test/", false},
      {"about:blank", false},
      {"file:///home/user/report.pdf", false},
      {"corvelle-shell://corvelle.localhost/index.html", false},
      {"ftp://service.test/report.pdf", false},
      {"javascript:alert(1)", false},
      {"not an address", false},
      {"", false},
  };
  for (const auto& [source, accepted] : cases) {
    FakeAllowList allowList;
    EXPECT_EQ(acceptsDownload(source, allowList.check()), accepted) << source;
  }
}

TEST(DownloadOriginTest, TheAdmissionCheckJudgesTheOriginNotTheAddress) {
  FakeAllowList allowList;
  EXPECT_TRUE(acceptsDownload("https://service.test/a/b.pdf?x=1#y", allowList.check()));
  EXPECT_TRUE(acceptsDownload("blob:https://service.test:8443/6f1c2a9e", allowList.check()));
  EXPECT_FALSE(acceptsDownload("blob:https://foreign.test/6f1c2a9e", allowList.check()));
  EXPECT_EQ(allowList.asked,
            (std::vector<std::string>{"https://service.test/", "https://service.test:8443/",
                                      "https://foreign.test/"}));
}

TEST(DownloadOriginTest, AnUnsetCheckAllowsEverySiteButStillNoAddressWithoutOne) {
  const AllowListCheck unset;
  EXPECT_TRUE(acceptsDownload("https://anywhere.test/file", unset));
  EXPECT_TRUE(acceptsDownload("blob:http://anywhere.test/6f1c2a9e", unset));
  EXPECT_FALSE(acceptsDownload("data:text/plain,hello", unset));
  EXPECT_FALSE(acceptsDownload("blob:null/6f1c2a9e", unset));
  EXPECT_FALSE(acceptsDownload("file:///etc/passwd", unset));
}

// ---- names ----

bool isWellFormedUtf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
    if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || at + length > text.size()) {
      return false;
    }
    for (std::size_t index = 1; index < length; ++index) {
      if ((static_cast<unsigned char>(text[at + index]) & 0xC0) != 0x80) {
        return false;
      }
    }
    at += length;
  }
  return true;
}

// What every saved name must be, whatever the site suggested.
void expectSafe(const std::string& name, const std::string& context) {
  SCOPED_TRACE(context);
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), kMaxDownloadNameBytes);
  EXPECT_TRUE(isWellFormedUtf8(name));
  EXPECT_NE(name.front(), '.');
  EXPECT_NE(name.front(), ' ');
  EXPECT_NE(name.back(), '.');
  EXPECT_NE(name.back(), ' ');
  for (char c : name) {
    EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) << "control character";
    EXPECT_EQ(std::string("/\\<>:\"|?*").find(c), std::string::npos) << "refused character " << c;
  }
}

struct NameCase {
  std::string suggested;
  std::string expected;
};

TEST(DownloadNameTest, SuggestedNamesBecomeSafeNames) {
  const std::string a300(300, 'a');
  const NameCase cases[] = {
      {"report.pdf", "report.pdf"},
      {"Résumé 履歴書.pdf", "Résumé 履歴書.pdf"},
      {"notes (final).txt", "notes (final).txt"},
      // One name, never a path.
      {"../../etc/passwd", "_.._etc_passwd"},
      {"..\\..\\boot.ini", "_.._boot.ini"},
      {"/home/user/.bashrc", "_home_user_.bashrc"},
      {"dir/", "dir_"},
      // Not hidden, not a folder reference, not ending where Windows would cut.
      {".bashrc", "bashrc"},
      {"...hidden", "hidden"},
      {". .profile", "profile"},
      {"report.pdf.", "report.pdf"},
      {"report.pdf . . ", "report.pdf"},
      {"  spaced.txt", "spaced.txt"},
      // Nothing left: the default name.
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {" . . ", "download"},
      // Controls, NUL and ill-formed UTF-8.
      {"a\nb\tc\rd.txt", "a_b_c_d.txt"},
      {std::string("evil\0.txt.exe", 13), "evil_.txt.exe"},
      {"bell\x07\x7f.txt", "bell__.txt"},
      {"c1\xC2\x85.txt", "c1_.txt"},
      {"caf\xE9.txt", "caf_.txt"},
      {"\xC0\xAF"
       "etc",
       "__etc"},                          // an overlong "/"
      {"\xED\xA0\x80x.txt", "___x.txt"},  // a surrogate
      // Characters Windows refuses in names.
      {"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
      {"file.txt:stream", "file.txt_stream"},
      // Marks that make a name display as something else.
      {"evil\u202Efdp.exe", "evil_fdp.exe"},
      {"x\u2066y\u2069\u200E\u200F\u061C.txt", "x_y____.txt"},
      // Windows device names, with or without an extension, in any case.
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Aux .log", "_Aux .log"},
      {"nul.tar.gz", "_nul.tar.gz"},
      {"COM1.pdf", "_COM1.pdf"},
      {"lpt9", "_lpt9"},
      {"COM\u00B9.txt", "_COM\u00B9.txt"},
      {"CONOUT$", "_CONOUT$"},
      {"console.txt", "console.txt"},
      {"COM10.txt", "COM10.txt"},
      {"com.txt", "com.txt"},
      // Overlong names are cut, the extension kept, never inside a UTF-8 sequence.
      {a300 + ".pdf", std::string(196, 'a') + ".pdf"},
      {a300, std::string(200, 'a')},
      {[] {
         std::string s;
         for (int i = 0; i < 100; ++i)
           s += "履";
         return s + ".pdf";
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 65; ++i)
           s += "履";
         return s + ".pdf";
       }()},
      {std::string(150, 'b') + std::string(60, '.') + "c.txt", std::string(150, 'b') + ".txt"},
      // A "dot" too far from the end starts no extension.
      {a300 + "." + std::string(30, 'e'), std::string(200, 'a')},
  };
  for (const auto& [suggested, expected] : cases) {
    const std::string name = sanitizeDownloadName(suggested);
    EXPECT_EQ(name, expected) << "suggested: " << suggested;
    expectSafe(name, suggested);
  }
}

TEST(DownloadNameTest, NumberedFormsKeepTheExtensionLastAndStayWithinTheLimit) {
  struct Numbered {
    std::string name;
    unsigned number;
    std::string expected;
  };
  const Numbered cases[] = {
      {"report.pdf", 0, "report.pdf"},
      {"report.pdf", 1, "report (1).pdf"},
      {"report.pdf", 12, "report (12).pdf"},
      {"README", 2, "README (2)"},
      {"backup.tar.gz", 1, "backup (1).tar.gz"},
      {"archive.tar", 1, "archive (1).tar"},
      {"v1.2 notes", 3, "v1.2 notes (3)"},
      {"_CON.txt", 1, "_CON (1).txt"},
      {std::string(196, 'a') + ".pdf", 1, std::string(192, 'a') + " (1).pdf"},
      {std::string(200, 'a'), 999, std::string(194, 'a') + " (999)"},
  };
  for (const auto& [name, number, expected] : cases) {
    const std::string numbered = numberedDownloadName(name, number);
    EXPECT_EQ(numbered, expected) << name << " #" << number;
    expectSafe(numbered, name);
  }
}

TEST(DownloadNameTest, AClaimTakesTheFirstFreeFormAndNeverAnExistingOne) {
  struct Folder {
    std::set<std::string> existing;
    std::vector<std::string> tried;
    NameClaim claim(const std::string& name) {
      tried.push_back(name);
      return existing.insert(name).second ? NameClaim::claimed : NameClaim::taken;
    }
  };
  Folder folder;
  folder.existing = {"report.pdf", "report (1).pdf", "report (3).pdf"};
  auto claim = [&](const std::string& name) { return folder.claim(name); };

  auto first = claimDownloadName("report.pdf", claim);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, "report (2).pdf");
  EXPECT_EQ(folder.tried,
            (std::vector<std::string>{"report.pdf", "report (1).pdf", "report (2).pdf"}));

  // The claimed name is now taken too: the next download of the same name gets another.
  auto second = claimDownloadName("report.pdf", claim);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, "report (4).pdf");

  auto fresh = claimDownloadName("other.txt", claim);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(*fresh, "other.txt");
}

TEST(DownloadNameTest, AFailedClaimStopsAndAFullFolderGivesUp) {
  int calls = 0;
  auto failing = claimDownloadName("report.pdf", [&](const std::string&) {
    ++calls;
    return NameClaim::failed;
  });
  EXPECT_FALSE(failing.ok());
  EXPECT_EQ(calls, 1);

  calls = 0;
  auto full = claimDownloadName("report.pdf", [&](const std::string&) {
    ++calls;
    return NameClaim::taken;
  });
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(calls, static_cast<int>(kMaxDownloadNameAttempts));
  EXPECT_NE(full.error().message.find("report.pdf"), std::string::npos);
}

TEST(DownloadPaceTest, AtMostThreeWithoutAGestureInAnyMinute) {
  using namespace std::chrono_literals;
  DownloadPace pace;
  const auto start = DownloadPace::Clock::time_point{} + 1000s;
  const struct {
    std::chrono::milliseconds at;
    bool gesture;
    bool admitted;
  } steps[] = {
      {0ms, false, true},       {100ms, false, true},    {200ms, false, true},
      {300ms, false, false},    {400ms, true, true},      // a gesture is never held back
      {59'999ms, false, false},                           // the first is still within the minute
      {60'000ms, false, true},                            // now it is not
      {60'050ms, false, false}, {60'100ms, false, true},  // each place frees up in turn
      {60'150ms, false, false}, {60'200ms, false, true}, {60'210ms, false, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at.count());
    EXPECT_EQ(pace.admit(step.gesture, start + step.at), step.admitted);
  }
}

TEST(GestureNavigationsTest, AGestureLendsItselfToOneDownloadOfItsAddressForAFewSeconds) {
  using namespace std::chrono_literals;
  GestureNavigations gestures;
  const auto start = GestureNavigations::Clock::time_point{} + 1000s;
  gestures.note("https://service.test/a", start);
  gestures.note("https://service.test/b", start);
  EXPECT_FALSE(gestures.take("https://service.test/c", start + 1s));
  EXPECT_TRUE(gestures.take("https://service.test/a", start + 1s));
  EXPECT_FALSE(gestures.take("https://service.test/a", start + 1s));   // taken once only
  EXPECT_FALSE(gestures.take("https://service.test/b", start + 11s));  // too long ago
  // Only the latest few are kept.
  for (int i = 0; i < 20; ++i) {
    gestures.note("https://service.test/" + std::to_string(i), start + 20s);
  }
  EXPECT_FALSE(gestures.take("https://service.test/0", start + 20s));
  EXPECT_TRUE(gestures.take("https://service.test/19", start + 20s));
}

TEST(DownloadStagingTest, OnlyTheProgramsOwnFolderNamesAreTakenForLeftovers) {
  EXPECT_TRUE(isDownloadStagingName(".corvelle-download-a1B2c3"));
  EXPECT_FALSE(isDownloadStagingName(".corvelle-download-a1B2c"));
  EXPECT_FALSE(isDownloadStagingName(".corvelle-download-a1B2c3d"));
  EXPECT_FALSE(isDownloadStagingName("corvelle-download-a1B2c3"));
  EXPECT_FALSE(isDownloadStagingName("report.pdf"));
}

}  // namespace
}  // namespace corvelle::shell
