// Making the program the default handler of its scheme in mimeapps.list: the edit, its inverse
// and the check, on files that hold plenty of other people's lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_scheme_support.h"
#include "platform/link_scheme/mimeapps.h"

namespace corvelle::link_scheme {
namespace {

// Checks edits of mimeapps.list as plain text in, plain text out. withDefaultHandler puts our
// entry on the scheme's line, withoutDefaultHandler takes it out again, and isDefaultHandler tells
// whether it is the one in effect. The tables compare whole texts, so a changed byte in somebody
// else's line fails a case, and each edited text is also passed to the check. The last test holds
// that check against GIO's own answer for files written to a scratch folder.
constexpr const char* kId = "com.corvelle.app.desktop";
// The exact form a new line takes: no blanks around the equals sign and no semicolon at the end.
// It carries no line end, so each case adds "\n" or "\r\n" itself. As a plain pointer it has to be
// wrapped in std::string before it can be joined to a literal.
constexpr const char* kOurs = "x-scheme-handler/corvelle=com.corvelle.app.desktop";

// A file as a desktop leaves it, with a handler for the scheme already in place (the way the
// end-to-end harness installs its recorder) and lines that look like ours but are not.
const std::string kBusyFile =
    "# kept by hand, do not reorder\n"
    "[Default Applications]\n"
    "text/html=firefox-esr.desktop\n"
    "\tx-scheme-handler/https = firefox-esr.desktop;chromium.desktop;\n"
    "x-scheme-handler/corvelle=recorder.desktop\n"
    "x-scheme-handler/corvelle-beta=beta.desktop\n"
    "#x-scheme-handler/corvelle=commented.desktop\n"
    "\n"
    "[Added Associations]\n"
    "x-scheme-handler/corvelle=recorder.desktop;\n"
    "image/png=org.gnome.eog.desktop;\n"
    "\n"
    "[Removed Associations]\n";

// One whole file before and after an edit, shared by the tables for setting and for unsetting. An
// equal pair means that the edit must leave the text alone.
struct EditCase {
  const char* name;
  std::string before;
  std::string after;
};

// The cases fix where the line goes. An existing line for the scheme is replaced where it stands;
// otherwise the line follows the group's last entry; without a group, one is added at the end
// after a single blank line. For example "[Default Applications]\ntext/html=a.desktop" first gets
// the line end it lacks, then our line with one of its own.
TEST(WithDefaultHandlerTest, ChangesOnlyTheSchemesLine) {
  const std::vector<EditCase> cases = {
      {"new file", "", "[Default Applications]\n" + std::string(kOurs) + "\n"},
      {"replaces another handler in place", kBusyFile,
       "# kept by hand, do not reorder\n"
       "[Default Applications]\n"
       "text/html=firefox-esr.desktop\n"
       "\tx-scheme-handler/https = firefox-esr.desktop;chromium.desktop;\n" +
           std::string(kOurs) +
           "\n"
           "x-scheme-handler/corvelle-beta=beta.desktop\n"
           "#x-scheme-handler/corvelle=commented.desktop\n"
           "\n"
           "[Added Associations]\n"
           "x-scheme-handler/corvelle=recorder.desktop;\n"
           "image/png=org.gnome.eog.desktop;\n"
           "\n"
           "[Removed Associations]\n"},
      {"replaces a line written with blanks around the key",
       "[Default Applications]\n  x-scheme-handler/corvelle = other.desktop\na=b\n",
       "[Default Applications]\n" + std::string(kOurs) + "\na=b\n"},
      {"adds to the group after its last entry, before the blank line",
       "[Default Applications]\ntext/html=a.desktop\n\n[Added Associations]\nb=c;\n",
       "[Default Applications]\ntext/html=a.desktop\n" + std::string(kOurs) +
           "\n\n[Added Associations]\nb=c;\n"},
      {"adds to an empty group at the end without a final newline", "[Default Applications]",
       "[Default Applications]\n" + std::string(kOurs) + "\n"},
      {"adds to the last entry of a file without a final newline",
       "[Default Applications]\ntext/html=a.desktop",
       "[Default Applications]\ntext/html=a.desktop\n" + std::string(kOurs) + "\n"},
      {"adds the group after other groups", "[Added Associations]\nimage/png=a.desktop;",
       "[Added Associations]\nimage/png=a.desktop;\n\n[Default Applications]\n" +
           std::string(kOurs) + "\n"},
      {"no second blank line before the new group", "[Added Associations]\nimage/png=a;\n\n",
       "[Added Associations]\nimage/png=a;\n\n[Default Applications]\n" + std::string(kOurs) +
           "\n"},
      {"a key of our scheme in another group is not the default",
       "[Added Associations]\nx-scheme-handler/corvelle=other.desktop;\n",
       "[Added Associations]\nx-scheme-handler/corvelle=other.desktop;\n\n"
       "[Default Applications]\n" +
           std::string(kOurs) + "\n"},
      {"later repeats, which a reader would prefer, are dropped",
       "[Default Applications]\nx-scheme-handler/corvelle=a.desktop\n[Other]\nk=v\n"
       "[Default Applications]\nx-scheme-handler/corvelle=b.desktop\nz=y\n",
       "[Default Applications]\n" + std::string(kOurs) +
           "\n[Other]\nk=v\n[Default Applications]\nz=y\n"},
      {"CRLF lines stay CRLF and new ones follow them", "[Default Applications]\r\na=b\r\n",
       "[Default Applications]\r\na=b\r\n" + std::string(kOurs) + "\r\n"},
      {"CRLF line replaced keeps its end",
       "[Default Applications]\r\nx-scheme-handler/corvelle=x.desktop\r\nc=d\r\n",
       "[Default Applications]\r\n" + std::string(kOurs) + "\r\nc=d\r\n"},
      {"already ours: unchanged", "[Default Applications]\n" + std::string(kOurs) + "\n",
       "[Default Applications]\n" + std::string(kOurs) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto edited = withDefaultHandler(c.before, "corvelle", kId);
    // Stops the whole test, not just this case, because the lines below dereference the result and
    // a refused edit has no text.
    ASSERT_TRUE(edited.ok()) << edited.error().message;
    EXPECT_EQ(*edited, c.after);
    // Ties the writer to the reader. In the case with a repeated group, a leftover "b.desktop"
    // line further down would win over ours, so the text could look edited while the check still
    // said no.
    EXPECT_TRUE(isDefaultHandler(*edited, "corvelle", kId));
  }
}

// The texts are, in order, a line without an equals sign, an entry before any group, a group
// header that is not closed, words after a header, and a group without a name. One such line makes
// a key file reader give up on the whole file, so an added default would have no effect.
TEST(WithDefaultHandlerTest, RefusesAFileThatAKeyFileReaderRejects) {
  for (const char* text : {"[Default Applications]\nnot a key line\n",
                           "x-scheme-handler/corvelle=a.desktop\n[Default Applications]\n",
                           "[Default Applications\nx-scheme-handler/corvelle=a.desktop\n",
                           "[Default Applications] trailing\n", "[]\na=b\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(withDefaultHandler(text, "corvelle", kId).ok());
    // The check has no error to give and answers false for a broken file. A text that holds our
    // line and is broken further down is among those compared with GIO below.
    EXPECT_FALSE(isDefaultHandler(text, "corvelle", kId));
  }
}

// Unsetting works on the list of names after the equals sign:
// "a.desktop;com.corvelle.app.desktop;b.desktop;" becomes "a.desktop;b.desktop;". A line whose
// list would end up empty goes altogether, while its group header stays. Names are compared whole,
// so "com.corvelle.app.desktop.old" is left in place.
TEST(WithoutDefaultHandlerTest, TakesOutOnlyOurName) {
  const std::vector<EditCase> cases = {
      {"a file without our name is unchanged", kBusyFile, kBusyFile},
      {"our only line",
       "# c\n[Default Applications]\na=b\n" + std::string(kOurs) + "\n\n[Other]\nx=y",
       "# c\n[Default Applications]\na=b\n\n[Other]\nx=y"},
      {"other handlers on the line stay, with its trailing semicolon",
       "[Default Applications]\nx-scheme-handler/corvelle=a.desktop;com.corvelle.app.desktop;"
       "b.desktop;\n",
       "[Default Applications]\nx-scheme-handler/corvelle=a.desktop;b.desktop;\n"},
      {"and without one",
       "[Default Applications]\nx-scheme-handler/corvelle = " + std::string(kId) + ";b.desktop\r\n",
       "[Default Applications]\nx-scheme-handler/corvelle = b.desktop\r\n"},
      {"every repeat of our line",
       "[Default Applications]\n" + std::string(kOurs) + "\n" + std::string(kOurs) + "\nq=r\n",
       "[Default Applications]\nq=r\n"},
      {"a similar name is not ours",
       "[Default Applications]\nx-scheme-handler/corvelle=com.corvelle.app.desktop.old\n",
       "[Default Applications]\nx-scheme-handler/corvelle=com.corvelle.app.desktop.old\n"},
      {"our name for another scheme stays",
       "[Default Applications]\nx-scheme-handler/corvelle-beta=com.corvelle.app.desktop\n",
       "[Default Applications]\nx-scheme-handler/corvelle-beta=com.corvelle.app.desktop\n"},
      {"empty file", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Unlike setting, this gives the text directly and has no failure to test for; a file with
    // nothing of ours comes back as it was.
    const auto edited = withoutDefaultHandler(c.before, "corvelle", kId);
    EXPECT_EQ(edited, c.after);
    EXPECT_FALSE(isDefaultHandler(edited, "corvelle", kId));
  }
  // Set, then unset, gives back the busy file less the recorder's default, nothing else.
  const auto round =
      withoutDefaultHandler(*withDefaultHandler(kBusyFile, "corvelle", kId), "corvelle", kId);
  // The recorder's default does not come back, since setting ours overwrote its line and nothing
  // in the file remembers the old value.
  std::string expected = kBusyFile;
  // The line end is part of the searched text on purpose. The association further down reads
  // "recorder.desktop;" with a semicolon before its line end, so only the default can match.
  expected.erase(expected.find("x-scheme-handler/corvelle=recorder.desktop\n"),
                 std::string("x-scheme-handler/corvelle=recorder.desktop\n").size());
  EXPECT_EQ(round, expected);
}

// isDefaultHandler has to read a file the way GIO does; the probe asks GIO itself. (Without any
// default, GIO falls back to associations, which are not ours to claim; every text here has one.)
TEST(IsDefaultHandlerTest, AgreesWithGio) {
  // No expected answers are written here, because GIO supplies them. The texts vary one thing at a
  // time: line ends, blanks, an empty first name, our name in second place, the case of the key,
  // repeated lines and groups, other groups, and a stray line.
  const std::vector<std::string> texts = {
      "[Default Applications]\n" + std::string(kOurs) + "\n",
      "[Default Applications]\r\n" + std::string(kOurs) + "\r\n",
      "[Default Applications]\n" + std::string(kOurs),
      " [Default Applications] \n\tx-scheme-handler/corvelle = com.corvelle.app.desktop\n",
      "[Default Applications]\nx-scheme-handler/corvelle=com.corvelle.app.desktop \n",
      "[Default Applications]\nx-scheme-handler/corvelle=;com.corvelle.app.desktop;other\n",
      "[Default Applications]\nx-scheme-handler/corvelle=other.desktop;com.corvelle.app.desktop\n",
      "[Default Applications]\nx-scheme-handler/Corvelle=com.corvelle.app.desktop\n",
      "[Default Applications]\nx-scheme-handler/corvelle=other.desktop\n" + std::string(kOurs) +
          "\n",
      "[Default Applications]\n" + std::string(kOurs) +
          "\n[Default Applications]\nx-scheme-handler/corvelle=other.desktop\n",
      "[Added Associations]\n" + std::string(kOurs) +
          ";\n[Default Applications]\nx-scheme-handler/corvelle=other.desktop\n",
      "[Default Applications]\n" + std::string(kOurs) +
          "\n[Removed Associations]\nx-scheme-handler/corvelle=com.corvelle.app.desktop;\n",
      "[Default Applications]\n" + std::string(kOurs) + "\nstray words\n",
      "# comment first\n[Default Applications]\n#" + std::string(kOurs) + "\n",
  };
  testing::ScratchFolder scratch;
  const auto data = scratch.root() / "data";
  const auto config = scratch.root() / "config";
  const auto program = scratch.root() / "bin" / "corvelle";
  // GIO ignores an entry whose Exec program it cannot find, so the file has to exist and be
  // executable.
  testing::writeRecordingProgram(program);
  // Both handlers get an entry, so that the answer depends on the text alone. GIO passes over a
  // listed name that has no entry file and tries the next one.
  for (const char* id : {kId, "other.desktop"}) {
    testing::writeText(
        data / "applications" / id,
        "[Desktop Entry]\nType=Application\nName=X\nExec=" + program.string() + " %u\n");
  }
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    testing::writeText(config / "mimeapps.list", text);
    // Each text gets a new process, so nothing GIO has cached from the previous file can colour
    // the answer.
    const auto gio =
        testing::runGioProbe({"default", "corvelle"}, testing::isolatedXdg(data, config));
    // A probe that did not run also leaves the output empty, which would pass for "not ours" in
    // the comparison below. The exit code tells the two apart: 127 when it could not be started,
    // -1 when it did not end normally.
    ASSERT_EQ(gio.exitCode, 0);
    // Compares two yes-or-no answers, so it fails both when we claim a default GIO does not see
    // and when we miss one it does. The output must be the bare identifier, without a line end.
    EXPECT_EQ(isDefaultHandler(text, "corvelle", kId), gio.output == kId) << "GIO: " << gio.output;
  }
}

}  // namespace
}  // namespace corvelle::link_scheme
