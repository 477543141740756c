// The desktop entry's text, and above all its Exec line: whatever characters the executable's
// path holds, the desktop must start exactly that file with the link as its one argument.
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "link_scheme_support.h"
#include "platform/link_scheme/desktop_entry.h"

namespace corvelle::link_scheme {
namespace {

namespace fs = std::filesystem;

const RegistrationNames kNames{"com.corvelle.app", "Corvelle"};

TEST(DesktopExecValueTest, QuotesByTheDesktopEntryRulesThenTheFileFormats) {
  struct Case {
    const char* path;
    const char* exec;
  };
  const std::vector<Case> cases = {
      // Nothing reserved: no quotes, which launchers that split the line naively need.
      {"/opt/corvelle/corvelle", R"(/opt/corvelle/corvelle %u)"},
      {"/usr/bin/corvelle", R"(/usr/bin/corvelle %u)"},
      {"/opt/a=b,c+d@e:f/corvelle", R"(/opt/a=b,c+d@e:f/corvelle %u)"},
      {"/opt/100%/corvelle", R"(/opt/100%%/corvelle %u)"},
      // Each reserved character alone is enough for quotes.
      {"/opt/my apps/corvelle", R"("/opt/my apps/corvelle" %u)"},
      {"/opt/it's/corvelle", R"("/opt/it's/corvelle" %u)"},
      {"/opt/~/corvelle", R"("/opt/~/corvelle" %u)"},
      {"/opt/a|b/corvelle", R"("/opt/a|b/corvelle" %u)"},
      {"/opt/a&b/corvelle", R"("/opt/a&b/corvelle" %u)"},
      {"/opt/a;b/corvelle", R"("/opt/a;b/corvelle" %u)"},
      {"/opt/a*b?/corvelle", R"("/opt/a*b?/corvelle" %u)"},
      {"/opt/#1/corvelle", R"("/opt/#1/corvelle" %u)"},
      {"/opt/(x)<y>/corvelle", R"("/opt/(x)<y>/corvelle" %u)"},
      {R"(/opt/a"b/corvelle)", R"("/opt/a\\"b/corvelle" %u)"},
      {"/opt/$HOME/`id`/corvelle", R"("/opt/\\$HOME/\\`id\\`/corvelle" %u)"},
      {R"(/opt/back\slash/corvelle)", R"("/opt/back\\\\slash/corvelle" %u)"},
      {"/opt/100%u/corvelle", R"(/opt/100%%u/corvelle %u)"},
      {"/opt/it's; rm -rf ~ #/corvelle", R"("/opt/it's; rm -rf ~ #/corvelle" %u)"},
      {"/opt/Zoë/写作/corvelle", R"(/opt/Zoë/写作/corvelle %u)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto exec = desktopExecValue(c.path);
    ASSERT_TRUE(exec.ok()) << exec.error().message;
    EXPECT_EQ(*exec, c.exec);
  }
}

TEST(DesktopExecValueTest, RefusesPathsAnEntryCannotCarry) {
  // Three groups: paths that are not absolute (the empty one included), paths with control
  // characters, where 0x7f counts as one, and bytes that are not valid UTF-8.
  for (const char* path : {"", "corvelle", "relative/corvelle", "/opt/new\nline/corvelle",
                           "/opt/tab\t/corvelle", "/opt/\x7f/corvelle", "/opt/\xff\xfe/corvelle"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(desktopExecValue(path).ok());
  }
}

TEST(DesktopEntryTextTest, IsAnApplicationEntryForTheSchemes) {
  const auto text =
      desktopEntryText(kNames, "/opt/corvelle/corvelle", {"corvelle", "corvelle-beta"});
  ASSERT_TRUE(text.ok()) << text.error().message;
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Corvelle\n"
            "Exec=/opt/corvelle/corvelle %u\n"
            "Icon=com.corvelle.app\n"
            "Terminal=false\n"
            "StartupWMClass=com.corvelle.app\n"
            "StartupNotify=true\n"
            "NoDisplay=false\n"
            "Categories=Office;WordProcessor;\n"
            "MimeType=x-scheme-handler/corvelle;x-scheme-handler/corvelle-beta;\n");
  EXPECT_EQ(desktopEntrySchemes(*text), (std::vector<std::string>{"corvelle", "corvelle-beta"}));
  EXPECT_EQ(desktopEntryValue(*text, "Exec"), "/opt/corvelle/corvelle %u");
}

TEST(DesktopEntryTextTest, RefusesNamesThatWouldBreakTheFileOrItsNeighbours) {
  const auto exe = "/opt/corvelle/corvelle";
  // In turn: no scheme at all, a capital letter, a semicolon that would split the MimeType list, a
  // line break that would start a new line in the file, and an empty name. Schemes must arrive
  // here in lower case already; normalizedScheme() is what turns "Corvelle" into "corvelle".
  EXPECT_FALSE(desktopEntryText({"com.corvelle.app", "Corvelle"}, exe, {}).ok());
  EXPECT_FALSE(desktopEntryText({"com.corvelle.app", "Corvelle"}, exe, {"Corvelle"}).ok());
  EXPECT_FALSE(desktopEntryText({"com.corvelle.app", "Corvelle"}, exe, {"a;b"}).ok());
  EXPECT_FALSE(desktopEntryText({"com.corvelle.app", "Cor\nvelle"}, exe, {"corvelle"}).ok());
  EXPECT_FALSE(desktopEntryText({"com.corvelle.app", ""}, exe, {"corvelle"}).ok());
  // Besides slashes, spaces and line breaks, an empty part between dots is refused, which rules
  // out a leading, doubled or trailing dot. Both functions must agree on each of these.
  for (const char* identifier : {"", "../evil", "com/corvelle", "com..app", ".hidden", "com.app.",
                                 "com.corvelle.app\n", "a b"}) {
    SCOPED_TRACE(identifier);
    EXPECT_FALSE(isValidIdentifier(identifier));
    EXPECT_FALSE(desktopEntryText({identifier, "Corvelle"}, exe, {"corvelle"}).ok());
  }
}

TEST(NormalizedSchemeTest, AcceptsUrlSchemesOnly) {
  EXPECT_EQ(normalizedScheme("corvelle"), "corvelle");
  EXPECT_EQ(normalizedScheme("CorVelle"), "corvelle");
  // Digits, plus, dot and hyphen are allowed after the first character, which must be a letter:
  // "1corvelle" and "-x" fail below.
  EXPECT_EQ(normalizedScheme("web+corvelle.x-1"), "web+corvelle.x-1");
  for (const char* bad : {"", "1corvelle", "-x", "cor velle", "corvelle:", "a/b", "a=b", "a;b",
                          "corvelle\n", "[x]", "é"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(normalizedScheme(bad), std::nullopt);
  }
}

TEST(DesktopEntryTextTest, ProductNameWithBackslashesSurvivesTheKeyFileReader) {
  // The leading space is deliberate: a key file reader drops blanks after the equals sign, so the
  // space must be written as an escape to survive, just as the backslash must.
  const auto text = desktopEntryText({"com.corvelle.app", R"( Cor\velle)"}, "/opt/c", {"corvelle"});
  ASSERT_TRUE(text.ok());
  g_autoptr(GKeyFile) file = g_key_file_new();
  ASSERT_TRUE(
      g_key_file_load_from_data(file, text->data(), text->size(), G_KEY_FILE_NONE, nullptr));
  g_autofree char* name = g_key_file_get_string(file, "Desktop Entry", "Name", nullptr);
  EXPECT_STREQ(name, R"( Cor\velle)");
}

// The command a launcher runs for `exec` (a GKeyFile-read Exec value) and `link`, by the desktop
// entry format's rules: field codes expanded ("%%" to "%", "%u" to the link as one argument), then
// the line split by the shell's quoting rules.
std::vector<std::string> expandExec(const std::string& exec, const std::string& link) {
  std::string line;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    // Stepping over both characters of a code keeps "%%u" right: the pair gives one percent sign
    // and the u is then copied as a plain letter. A lone percent sign at the end is copied as it
    // stands, and codes other than these two vanish.
    if (exec[i] == '%' && i + 1 < exec.size()) {
      ++i;
      if (exec[i] == '%') {
        line.push_back('%');
      } else if (exec[i] == 'u') {
        // The link goes in before the line is split, so it is quoted first; a blank or quote
        // inside it would otherwise change the arguments.
        g_autofree char* quoted = g_shell_quote(link.c_str());
        line.append(quoted);
      }
      continue;
    }
    line.push_back(exec[i]);
  }
  g_auto(GStrv) argv = nullptr;
  if (!g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr)) {
    // An empty list cannot equal the two expected arguments, so a line that does not parse fails
    // the caller's comparison.
    return {};
  }
  // The strings are copied into the vector before g_auto frees argv.
  return std::vector<std::string>(argv, argv + g_strv_length(argv));
}

// Every awkward character a folder name can hold, one folder each: the entry is written for a
// program inside, GLib reads it back, and GIO starts it with a link.
TEST(DesktopEntryLaunchTest, StartsExactlyTheProgramWithTheLinkAsItsOneArgument) {
  struct Case {
    std::string folder;
    // GIO 2.74 checks that the program exists before it expands "%%", so it refuses an entry
    // whose path holds "%": those paths are checked against the format's rules only.
    bool gioLaunches = true;
  };
  const std::vector<Case> cases = {
      {"with space"},  {"double\"quote"}, {"single'quote"},       {"dollar$HOME"},
      {"back`tick`"},  {"back\\slash"},   {"trailing\\"},         {"semi;colon&amp"},
      {"hash#tilde~"}, {"Zoë 写作"},      {" leading"},           {"equals=sign"},
      {"star*?[x]"},   {"pipe|<>"},       {"percent%u%%", false},
  };
  testing::ScratchFolder scratch;
  const auto record = scratch.root() / "record";
  const std::string link = "corvelle://auth/?x=1&verifier=Ab-_9#frag";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto program = scratch.root() / c.folder / "corvelle";
    testing::writeRecordingProgram(program);
    const auto text = desktopEntryText(kNames, program.string(), {"corvelle"});
    ASSERT_TRUE(text.ok()) << text.error().message;

    g_autoptr(GKeyFile) file = g_key_file_new();
    ASSERT_TRUE(
        g_key_file_load_from_data(file, text->data(), text->size(), G_KEY_FILE_NONE, nullptr));
    g_autofree char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    ASSERT_NE(exec, nullptr);
    // Reading the key file has already undone one layer of escaping. For the folder back\slash the
    // file holds four backslashes, the GKeyFile value two, and the split argument one, which must
    // match the real path.
    EXPECT_EQ(expandExec(exec, link), (std::vector<std::string>{program.string(), link}));

    if (!c.gioLaunches) {
      continue;
    }
    const auto entry = scratch.root() / "com.corvelle.app.desktop";
    testing::writeText(entry, *text);
    // All cases share one record path, so the last one is removed to make sure that what is read
    // below comes from this launch.
    fs::remove(record);
    auto environment = testing::isolatedXdg(scratch.root() / "data", scratch.root() / "config");
    // The started program inherits this variable through the probe, which is how it learns where
    // to write.
    environment.push_back("CORVELLE_PROBE_RECORD=" + record.string());
    const auto run = testing::runGioProbe({"launch", entry.string(), link}, environment);
    // The probe passes on the program's own exit status and uses nonzero codes for its own
    // failures, so 0 means that the entry loaded, started and ended normally.
    ASSERT_EQ(run.exitCode, 0);
    // The expected record is the program's path, the number of arguments and the link, so a link
    // split in two would show.
    EXPECT_EQ(testing::readText(record), program.string() + "\n1\n" + link);
  }
}

}  // namespace
}  // namespace corvelle::link_scheme
