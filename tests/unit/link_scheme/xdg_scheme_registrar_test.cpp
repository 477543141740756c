// The XDG registration in scratch folders: what it writes, what it leaves alone, how it reads a
// registration back, and how it fails.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "link_scheme_support.h"
#include "platform/link_scheme/desktop_entry.h"
#include "platform/link_scheme/gtk/xdg_scheme_registrar.h"
#include "platform/link_scheme/program_icon.h"

namespace corvelle::link_scheme {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::writeText;

// Runs the scheme registrar against real files in a scratch folder. Registering writes a desktop
// entry, an icon and the default line in mimeapps.list; the check reads the entry and the list
// back; unregistering takes our parts out again. The fixture passes its folders in through a
// callback, and the tests then read the files themselves or ask GIO. Several tests register first
// and then damage, move or remove something to see how the next call answers. The last one lets
// the registrar find its folders through the environment instead.
const std::string kOtherLines =
    "# my defaults\n"
    "[Default Applications]\n"
    "text/html=firefox-esr.desktop\n"
    "x-scheme-handler/corvelle=recorder.desktop\n"
    "x-scheme-handler/mailto=thunderbird.desktop\n"
    "\n"
    "[Added Associations]\n"
    "x-scheme-handler/corvelle=recorder.desktop;\n";

class XdgSchemeRegistrarTest : public ::testing::Test {
 public:  // the spoilers of IsRegisteredIsFalseWhenEitherHalfDiffers reach in
  // Only the program is created here. The data and config folders stay mere paths, so a test can
  // tell from their existence whether anything was written. The blank in "Corvelle app" means that
  // the Exec line works only if the path is quoted.
  XdgSchemeRegistrarTest()
      : data_(scratch_.root() / "home" / ".local" / "share"),
        config_(scratch_.root() / "home" / ".config"),
        program_(scratch_.root() / "opt" / "Corvelle app" / "corvelle") {
    testing::writeRecordingProgram(program_);
  }

  // An empty argument means the fixture's own program. The lambda holds a copy of the places,
  // since the local variable is gone by the time the registrar asks for them. Registrars made by
  // separate calls see each other's work through the files.
  std::unique_ptr<SchemeRegistrar> registrar(fs::path executable = {}) const {
    XdgPlaces places{data_, config_, executable.empty() ? program_ : executable};
    return makeXdgSchemeRegistrar({"com.corvelle.app", "Corvelle"},
                                  [places] { return Result<XdgPlaces>(places); });
  }

  // The names of the entry and the icon come from the identifier, not from the scheme, so all
  // schemes of the program share one entry and one icon.
  fs::path entry() const { return data_ / "applications" / "com.corvelle.app.desktop"; }
  fs::path icon() const {
    return data_ / "icons" / "hicolor" / "scalable" / "apps" / "com.corvelle.app.svg";
  }
  fs::path mimeapps() const { return config_ / "mimeapps.list"; }

  std::string gioDefault() const {
    const auto run =
        testing::runGioProbe({"default", "corvelle"}, testing::isolatedXdg(data_, config_));
    // An ASSERT would not compile in a function that returns a value. After a failed run the
    // caller goes on with whatever output there was.
    EXPECT_EQ(run.exitCode, 0);
    return run.output;
  }

  // Has to stay the first member: the paths below are built from it, and members are initialised
  // in the order of their declaration.
  testing::ScratchFolder scratch_;
  fs::path data_;
  fs::path config_;
  fs::path program_;
};

TEST_F(XdgSchemeRegistrarTest, RegistersSoThatGioHandsTheSchemeToThisProgram) {
  writeText(mimeapps(), kOtherLines);
  auto registration = registrar();
  ASSERT_TRUE(registration->registerScheme("corvelle"));

  // The expected text comes from the same function the program offers, so this shows that the
  // right arguments reached the file whole. Whether a desktop understands the entry is what the
  // GIO check below settles.
  EXPECT_EQ(readText(entry()),
            *desktopEntryText({"com.corvelle.app", "Corvelle"}, program_.string(), {"corvelle"}));
  EXPECT_EQ(readText(icon()), programIconSvg());
  EXPECT_EQ(readText(mimeapps()),
            "# my defaults\n"
            "[Default Applications]\n"
            "text/html=firefox-esr.desktop\n"
            "x-scheme-handler/corvelle=com.corvelle.app.desktop\n"
            "x-scheme-handler/mailto=thunderbird.desktop\n"
            "\n"
            "[Added Associations]\n"
            "x-scheme-handler/corvelle=recorder.desktop;\n");
  EXPECT_EQ(gioDefault(), "com.corvelle.app.desktop");
  // The fallback is the opposite of the expected answer, here and in the other tests, so that an
  // error cannot pass for a success.
  EXPECT_EQ(registration->isRegistered("corvelle").valueOr(false), true);
  // Scheme names do not depend on case, so the check has to find the lower-case registration.
  EXPECT_EQ(registration->isRegistered("CORVELLE").valueOr(false), true);
  // New folders are private to the user, as the base-directory rules ask.
  EXPECT_EQ(fs::status(data_ / "applications").permissions(), fs::perms::owner_all);
}

// A file that is replaced by renaming a new one over it gets another inode number. Equal numbers
// before and after the second call show that none of the three was replaced.
TEST_F(XdgSchemeRegistrarTest, ASecondStartThatChangesNothingWritesNothing) {
  auto registration = registrar();
  ASSERT_TRUE(registration->registerScheme("corvelle"));
  struct stat before[3];
  const fs::path files[3] = {entry(), icon(), mimeapps()};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(::stat(files[i].c_str(), &before[i]), 0);
  }
  ASSERT_TRUE(registration->registerScheme("corvelle"));
  for (int i = 0; i < 3; ++i) {
    struct stat after {};
    ASSERT_EQ(::stat(files[i].c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before[i].st_ino) << files[i];
  }
}

// Both registrars share the folders and the identifier and differ only in the program path. The
// default line is therefore right all along, and the Exec line in the entry alone decides the
// answer.
TEST_F(XdgSchemeRegistrarTest, AMovedExecutableIsNoLongerRegisteredUntilItRegistersAgain) {
  ASSERT_TRUE(registrar()->registerScheme("corvelle"));
  const auto moved = scratch_.root() / "elsewhere" / "corvelle";
  testing::writeRecordingProgram(moved);
  auto fromNewPlace = registrar(moved);
  EXPECT_EQ(fromNewPlace->isRegistered("corvelle").valueOr(true), false);
  ASSERT_TRUE(fromNewPlace->registerScheme("corvelle"));
  EXPECT_EQ(fromNewPlace->isRegistered("corvelle").valueOr(false), true);
  EXPECT_NE(readText(entry()).find(moved.string()), std::string::npos);
}

// The two halves are the desktop entry with its Exec line and the default in mimeapps.list. Damage
// to one while the other stays intact must be enough for a no.
TEST_F(XdgSchemeRegistrarTest, IsRegisteredIsFalseWhenEitherHalfDiffers) {
  struct Case {
    const char* name;
    // A plain function pointer, which a lambda without captures converts to; that is why the
    // fixture comes in as an argument.
    void (*spoil)(const XdgSchemeRegistrarTest&);
  };
  const std::vector<Case> cases = {
      {"Exec differs by one character",
       [](const XdgSchemeRegistrarTest& t) {
         auto text = readText(t.entry());
         // The closing quote in the search text picks the program name at the end of the quoted
         // path. Eight characters replace eight, so the line differs in its last letter and not in
         // length.
         text.replace(text.find("corvelle\" %u"), 8, "corvellf");
         writeText(t.entry(), text);
       }},
      {"Exec unquoted",
       [](const XdgSchemeRegistrarTest& t) {
         auto text = readText(t.entry());
         const auto start = text.find("Exec=") + 5;
         const auto end = text.find('\n', start);
         // Without quotes the path breaks at the blank in "Corvelle app" and would start another
         // program, although the characters of the path are all there.
         writeText(t.entry(), text.replace(start, end - start, t.program_.string() + " %u"));
       }},
      {"entry missing", [](const XdgSchemeRegistrarTest& t) { fs::remove(t.entry()); }},
      {"mimeapps.list missing", [](const XdgSchemeRegistrarTest& t) { fs::remove(t.mimeapps()); }},
      {"another default",
       [](const XdgSchemeRegistrarTest& t) {
         writeText(t.mimeapps(), "[Default Applications]\nx-scheme-handler/corvelle=x.desktop\n");
       }},
      {"default overridden further down",
       [](const XdgSchemeRegistrarTest& t) {
         // The appended group repeats the one above, and the later line wins. Our line is still in
         // the file, so a search for its text would give the wrong answer.
         writeText(t.mimeapps(), readText(t.mimeapps()) +
                                     "[Default Applications]\nx-scheme-handler/corvelle=x\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto registration = registrar();
    // Every round starts by registering again, which also has to repair what the previous case
    // damaged. The check before the damage proves that it did.
    ASSERT_TRUE(registration->registerScheme("corvelle"));
    ASSERT_EQ(registration->isRegistered("corvelle").valueOr(false), true);
    c.spoil(*this);
    const auto registered = registration->isRegistered("corvelle");
    // A missing or different file is a proper answer, not an error; the value may be read only
    // once this holds.
    ASSERT_TRUE(registered.ok()) << registered.error().message;
    EXPECT_FALSE(*registered);
  }
}

TEST_F(XdgSchemeRegistrarTest, IsRegisteredReportsFilesThatCannotBeRead) {
  ASSERT_TRUE(registrar()->registerScheme("corvelle"));
  fs::remove(entry());
  // A folder in the file's place cannot be read by anyone. Taking away permissions would not do,
  // since root may read the file regardless.
  fs::create_directories(entry());
  EXPECT_FALSE(registrar()->isRegistered("corvelle").ok());
  fs::remove(mimeapps());
  fs::create_directories(mimeapps());
  EXPECT_FALSE(registrar()->isRegistered("corvelle").ok());
}

TEST_F(XdgSchemeRegistrarTest, UnregisterRemovesOnlyWhatIsOurs) {
  writeText(mimeapps(), kOtherLines);
  // The recorder has an entry of its own for two reasons: removal must spare its neighbours in the
  // folder, and GIO can name it at the end only if the entry exists.
  writeText(data_ / "applications" / "recorder.desktop", "[Desktop Entry]\nType=Application\n");
  auto registration = registrar();
  ASSERT_TRUE(registration->registerScheme("corvelle"));
  ASSERT_TRUE(registration->unregisterScheme("corvelle"));

  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(fs::exists(icon()));
  EXPECT_TRUE(fs::exists(data_ / "applications" / "recorder.desktop"));
  EXPECT_EQ(readText(mimeapps()),
            "# my defaults\n"
            "[Default Applications]\n"
            "text/html=firefox-esr.desktop\n"
            "x-scheme-handler/mailto=thunderbird.desktop\n"
            "\n"
            "[Added Associations]\n"
            "x-scheme-handler/corvelle=recorder.desktop;\n");
  EXPECT_EQ(registration->isRegistered("corvelle").valueOr(true), false);
  // With our default gone, GIO falls back to the association the user had.
  EXPECT_EQ(gioDefault(), "recorder.desktop");
  // Nothing left to remove is not an error.
  EXPECT_TRUE(registration->unregisterScheme("corvelle"));
  fs::remove(mimeapps());
  EXPECT_TRUE(registration->unregisterScheme("corvelle"));
}

// The entry lists every registered scheme, so registering adds to the list it finds and
// unregistering takes out one name. Files go only with the last scheme: after "corvelle" is
// removed, "corvelle-beta" still needs both the entry and the icon.
TEST_F(XdgSchemeRegistrarTest, TheEntryStaysWhileAnotherOfOurSchemesNeedsIt) {
  auto registration = registrar();
  ASSERT_TRUE(registration->registerScheme("corvelle"));
  ASSERT_TRUE(registration->registerScheme("corvelle-beta"));
  EXPECT_EQ(desktopEntrySchemes(readText(entry())),
            (std::vector<std::string>{"corvelle", "corvelle-beta"}));
  EXPECT_EQ(registration->isRegistered("corvelle").valueOr(false), true);

  ASSERT_TRUE(registration->unregisterScheme("corvelle"));
  EXPECT_EQ(desktopEntrySchemes(readText(entry())), std::vector<std::string>{"corvelle-beta"});
  EXPECT_EQ(registration->isRegistered("corvelle").valueOr(true), false);
  EXPECT_EQ(registration->isRegistered("corvelle-beta").valueOr(false), true);
  EXPECT_TRUE(fs::exists(icon()));

  ASSERT_TRUE(registration->unregisterScheme("corvelle-beta"));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(fs::exists(icon()));
}

TEST_F(XdgSchemeRegistrarTest, RefusedInputWritesNothing) {
  // A desktop entry is read line by line, so a path with a newline would end the Exec line early
  // and start another one.
  const auto bareProgram = scratch_.root() / "new\nline" / "corvelle";
  struct Case {
    const char* name;
    // Makes the struct movable but not copyable. An initialiser list would have to copy its
    // elements, so the cases are pushed one by one.
    std::unique_ptr<SchemeRegistrar> registration;
    std::string scheme;
    // A bad executable path only stops a registration: reading or removing one needs no path.
    bool readingFails = true;
  };
  std::vector<Case> cases;
  // A scheme has to start with a letter, and the rest would break the files it is written into: a
  // newline ends the line, an equals sign ends the key, a semicolon separates list items, and
  // slashes could lead out of a folder when used in a path.
  for (const char* scheme : {"", "1x", "corvelle\n", "a=b", "x/../../y", "corvelle;evil"}) {
    cases.push_back({"bad scheme", registrar(), scheme});
  }
  cases.push_back({"executable path with a newline", registrar(bareProgram), "corvelle", false});
  // A desktop may start the program from any working folder, so only an absolute path names it
  // reliably.
  cases.push_back({"relative executable path", registrar("corvelle"), "corvelle", false});
  // The identifier becomes a file name, and "../" in it would put the entry outside the
  // applications folder.
  cases.push_back(
      {"identifier with a slash",
       makeXdgSchemeRegistrar({"../com.corvelle.app", "Corvelle"},
                              [this] {
                                return Result<XdgPlaces>(XdgPlaces{data_, config_, program_});
                              }),
       "corvelle"});
  cases.push_back(
      {"relative data folder",
       makeXdgSchemeRegistrar({"com.corvelle.app", "Corvelle"},
                              [this] {
                                return Result<XdgPlaces>(XdgPlaces{"share", config_, program_});
                              }),
       "corvelle"});
  // Here the callback itself fails, and each of the three calls has to pass that on as its own
  // failure.
  cases.push_back({"places unknown",
                   makeXdgSchemeRegistrar({"com.corvelle.app", "Corvelle"},
                                          [] { return Result<XdgPlaces>(makeError("no home")); }),
                   "corvelle"});
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.scheme);
    EXPECT_FALSE(c.registration->registerScheme(c.scheme).ok());
    if (c.readingFails) {
      EXPECT_FALSE(c.registration->isRegistered(c.scheme).ok());
      EXPECT_FALSE(c.registration->unregisterScheme(c.scheme).ok());
    }
    // The fixture creates neither folder, so their absence shows that the input was checked before
    // the first folder was made.
    EXPECT_FALSE(fs::exists(data_));
    EXPECT_FALSE(fs::exists(config_));
  }
}

// Adding a line to a file that readers reject would not make us the default, and rewriting it
// could lose what the user meant. Registration therefore fails and the text stays byte for byte.
TEST_F(XdgSchemeRegistrarTest, AMalformedMimeappsListIsReportedAndLeftAlone) {
  const std::string broken = "[Default Applications]\nthis is not a key line\n";
  writeText(mimeapps(), broken);
  EXPECT_FALSE(registrar()->registerScheme("corvelle").ok());
  EXPECT_EQ(readText(mimeapps()), broken);
}

// Runs `body` in a child process that cannot write to `folder`: as root, as the user nobody with
// the fixture handed to that user, since root writes anywhere. Returns the child's exit status.
int runWithoutWriteAccess(const fs::path& fixture, const fs::path& folder, int (*body)(void*),
                          void* context) {
  // Giving up root cannot be undone within a process, so it happens in a child. The child leaves
  // through _exit, which skips destructors; otherwise the fixture's would delete the folder the
  // parent still has to examine.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0) {
      // The iterator visits what lies inside the fixture but not the fixture folder itself, which
      // is why that one is handed over separately below.
      for (const auto& item : fs::recursive_directory_iterator(fixture)) {
        if (::lchown(item.path().c_str(), 65534, 65534) != 0) {
          ::_exit(90);
        }
      }
      // The group has to change before the user, because after setuid the process no longer has
      // the right to change it. The codes 90 and 91 tell a failed setup from the 0 or 1 that the
      // body returns.
      if (::chown(fixture.c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 ||
          ::setuid(65534) != 0) {
        ::_exit(91);
      }
    }
    ::chmod(folder.c_str(), 0555);
    ::_exit(body(context));
  }
  int status = 0;
  // A failed fork, a failed wait or a child ended by a signal gives -1, which no exit status can
  // equal.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

TEST_F(XdgSchemeRegistrarTest, AReadOnlyConfigFolderGivesAnErrorAndBreaksNothing) {
  writeText(mimeapps(), kOtherLines);
  // Exists before the child starts so that it is handed over with the rest; the config folder is
  // then the one that stands in the way.
  fs::create_directories(data_);
  auto registration = registrar();
  const int status = runWithoutWriteAccess(
      scratch_.root(), config_,
      [](void* context) {
        auto* self = static_cast<SchemeRegistrar*>(context);
        const bool failed = !self->registerScheme("corvelle").ok();
        const bool stillReadable = self->isRegistered("corvelle").ok();
        // Failures that a test macro records in the child would not reach the parent, so both
        // answers are folded into the exit status, with 0 meaning that both held.
        return failed && stillReadable ? 0 : 1;
      },
      registration.get());
  ASSERT_EQ(status, 0);
  EXPECT_EQ(readText(mimeapps()), kOtherLines);
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(config_)) {
    names.push_back(item.path().filename().string());
  }
  // Also shows that the failed attempt left no temporary file beside the list.
  EXPECT_EQ(names, std::vector<std::string>{"mimeapps.list"});
}

// xdg-open outside a desktop it knows (XDG_CURRENT_DESKTOP unset) splits the Exec line itself and
// keeps quotes as part of the file name; GIO follows the full rules. A registration for a program
// whose path needs no quotes must work with both.
TEST(XdgSchemeRegistrarLaunchTest, XdgOpensGenericPathAndGioStartTheProgramWithTheLink) {
  testing::ScratchFolder scratch;
  const auto data = scratch.root() / "home" / ".local" / "share";
  const auto config = scratch.root() / "home" / ".config";
  const auto record = scratch.root() / "record";
  const std::string link = "corvelle://auth?verifier=Ab-_9";
  for (const char* folder : {"usr/bin", "opt/corvelle-0.1.2+deb_x.y=z,1@2:3", "opt/Zoë"}) {
    SCOPED_TRACE(folder);
    const auto program = scratch.root() / folder / "corvelle";
    testing::writeRecordingProgram(program);
    XdgPlaces places{data, config, program};
    auto registration = makeXdgSchemeRegistrar({"com.corvelle.app", "Corvelle"},
                                               [places] { return Result<XdgPlaces>(places); });
    ASSERT_TRUE(registration->registerScheme("corvelle").ok());

    auto environment = testing::isolatedXdg(data, config);
    environment.push_back("CORVELLE_PROBE_RECORD=" + record.string());
    // A display, so that xdg-open looks for the scheme's handler; nothing connects to it.
    environment.push_back("DISPLAY=:999");
    fs::remove(record);
    const auto opened = testing::runWithEnvironment({"/usr/bin/xdg-open", link}, environment);
    EXPECT_EQ(opened.exitCode, 0) << opened.output;
    EXPECT_EQ(readText(record), program.string() + "\n1\n" + link);

    fs::remove(record);
    const auto entry = data / "applications" / "com.corvelle.app.desktop";
    const auto launched = testing::runGioProbe({"launch", entry.string(), link}, environment);
    EXPECT_EQ(launched.exitCode, 0);
    EXPECT_EQ(readText(record), program.string() + "\n1\n" + link);
  }
}

// Runs `work` in a child process that is ended if it takes longer than a few seconds (an open()
// that blocks on a FIFO); its exit status, or -1 when it did not finish.
int finishedWithin(const std::function<bool()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(5);
    ::_exit(work() ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

bool isRegularFile(const fs::path& path) {
  return fs::is_regular_file(fs::symlink_status(path));
}

TEST_F(XdgSchemeRegistrarTest, LinksPlantedAtTheProgramsOwnFilesAreReplacedNotFollowed) {
  // Another program's entry, claiming the web's schemes, and a file of the user's.
  const auto otherEntry = data_ / "applications" / "browser.desktop";
  const std::string otherText =
      "[Desktop Entry]\nType=Application\nName=Browser\nExec=browser %u\n"
      "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  writeText(otherEntry, otherText);
  const auto bashrc = scratch_.root() / "home" / ".bashrc";
  writeText(bashrc, "export PATH\n");
  const auto autostart = scratch_.root() / "home" / ".config" / "autostart";
  const struct {
    const char* name;
    fs::path entryTarget;
    fs::path iconTarget;
  } cases[] = {
      {"links to existing files", otherEntry, bashrc},
      {"links to files that do not exist yet", autostart / "x.desktop", autostart / "y.svg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(entry());
    fs::remove(icon());
    fs::create_directories(entry().parent_path());
    fs::create_directories(icon().parent_path());
    fs::create_symlink(c.entryTarget, entry());
    fs::create_symlink(c.iconTarget, icon());

    ASSERT_TRUE(registrar()->registerScheme("corvelle"));
    EXPECT_TRUE(isRegularFile(entry()));
    EXPECT_TRUE(isRegularFile(icon()));
    EXPECT_EQ(readText(icon()), std::string(programIconSvg()));
    // The entry claims this program's scheme alone, not what the linked file claimed.
    EXPECT_EQ(desktopEntrySchemes(readText(entry())), std::vector<std::string>{"corvelle"});
    EXPECT_EQ(readText(otherEntry), otherText);
    EXPECT_EQ(readText(bashrc), "export PATH\n");
    EXPECT_FALSE(fs::exists(autostart));
    EXPECT_TRUE(registrar()->isRegistered("corvelle").valueOr(false));
  }
}

TEST_F(XdgSchemeRegistrarTest, NothingInTheFilesPlacesCanMakeTheRegistrationWait) {
  // A FIFO in the program's own places is replaced; one at the user's mimeapps.list (itself or
  // behind the user's link) is refused and left where it is. None is waited on.
  const struct {
    const char* name;
    bool fifoAtEntry;
    bool fifoAtIcon;
    bool fifoBehindMimeapps;  // false: a FIFO at mimeapps.list itself, when there is one
    bool fifoAtMimeapps;
    bool registers;
  } cases[] = {
      {"at the entry", true, false, false, false, true},
      {"at the icon", false, true, false, false, true},
      {"at mimeapps.list", false, false, false, true, false},
      {"behind a link at mimeapps.list", false, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(scratch_.root() / "home");
    fs::create_directories(entry().parent_path());
    fs::create_directories(icon().parent_path());
    fs::create_directories(config_);
    if (c.fifoAtEntry) {
      ASSERT_EQ(::mkfifo(entry().c_str(), 0600), 0);
    }
    if (c.fifoAtIcon) {
      ASSERT_EQ(::mkfifo(icon().c_str(), 0600), 0);
    }
    if (c.fifoAtMimeapps) {
      ASSERT_EQ(::mkfifo(mimeapps().c_str(), 0600), 0);
    }
    const auto dotfile = scratch_.root() / "home" / "dotfiles-fifo";
    if (c.fifoBehindMimeapps) {
      ASSERT_EQ(::mkfifo(dotfile.c_str(), 0600), 0);
      fs::create_symlink(dotfile, mimeapps());
    }
    auto registration = registrar();
    const int status = finishedWithin([&] {
      const bool registered = registration->registerScheme("corvelle").ok();
      return registered == c.registers;
    });
    EXPECT_EQ(status, 0) << "-1: the registration waited on a FIFO";
    if (c.registers) {
      EXPECT_TRUE(isRegularFile(entry()));
      EXPECT_TRUE(isRegularFile(icon()));
    } else {
      EXPECT_TRUE(fs::is_fifo(c.fifoBehindMimeapps ? dotfile : mimeapps()));
    }
    EXPECT_EQ(finishedWithin([&] { return registration->isRegistered("corvelle").ok(); }),
              c.registers ? 0 : 1);
  }
}

TEST_F(XdgSchemeRegistrarTest, AUsersLinkedMimeappsListIsEditedOnlyWhenItLeadsToTheirOwnFile) {
  const auto dotfiles = scratch_.root() / "home" / "dotfiles";
  const auto linked = dotfiles / "mimeapps.list";
  writeText(linked, kOtherLines);
  fs::create_directories(config_);
  fs::create_symlink(linked, mimeapps());
  ASSERT_TRUE(registrar()->registerScheme("corvelle"));
  EXPECT_TRUE(fs::is_symlink(mimeapps()));
  EXPECT_NE(readText(linked).find("x-scheme-handler/corvelle=com.corvelle.app.desktop\n"),
            std::string::npos);

  // A link to a folder is no list at all.
  fs::remove(mimeapps());
  fs::create_symlink(dotfiles, mimeapps());
  EXPECT_FALSE(registrar()->registerScheme("corvelle").ok());

  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the link another owner than its file";
  }
  // Run as root with a user's folders: the user's link to root's own file is not followed.
  const auto rootsFile = scratch_.root() / "root-only";
  writeText(rootsFile, "[Default Applications]\n");
  ASSERT_EQ(::chmod(rootsFile.c_str(), 0600), 0);
  fs::remove(mimeapps());
  fs::create_symlink(rootsFile, mimeapps());
  ASSERT_EQ(::lchown(mimeapps().c_str(), 65534, 65534), 0);
  const auto refused = registrar()->registerScheme("corvelle");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("another owner"), std::string::npos);
  EXPECT_EQ(readText(rootsFile), "[Default Applications]\n");
}

// The system registrar finds its folders and its own executable the way the program will.
TEST(SystemSchemeRegistrarTest, UsesTheXdgFoldersAndTheResolvedExecutable) {
  testing::ScratchFolder scratch;
  const auto home = scratch.root() / "home";
  const auto config = scratch.root() / "config";
  const char* saved[3] = {std::getenv("HOME"), std::getenv("XDG_DATA_HOME"),
                          std::getenv("XDG_CONFIG_HOME")};
  // The text is copied at once, because a later setenv may invalidate what getenv returned. From
  // here on the saved pointers only tell whether a variable was set at all.
  const std::string savedText[3] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "",
                                    saved[2] ? saved[2] : ""};
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", "relative/share", 1);  // relative: ignored, $HOME/.local/share used
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

  auto registration = makeSystemSchemeRegistrar({"com.corvelle.app", "Corvelle"});
  // Both results are kept and judged after the environment is restored. An ASSERT leaves the test
  // on failure, and the changed variables would then leak into the tests that follow.
  const auto status = registration->registerScheme("corvelle");
  const auto registered = registration->isRegistered("corvelle");

  const char* names[3] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
  for (int i = 0; i < 3; ++i) {
    // A variable that was not set is removed again instead of being left empty.
    if (saved[i] != nullptr) {
      ::setenv(names[i], savedText[i].c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(registered.valueOr(false), true);
  const auto entry = home / ".local/share/applications/com.corvelle.app.desktop";
  // The running program is the test binary itself, so its resolved path is what the Exec line must
  // hold. The entry's place under home shows that the relative data folder was passed over.
  EXPECT_EQ(desktopEntryValue(readText(entry), "Exec"),
            *desktopExecValue(fs::canonical("/proc/self/exe").string()));
  EXPECT_TRUE(fs::exists(config / "mimeapps.list"));
}

}  // namespace
}  // namespace corvelle::link_scheme
