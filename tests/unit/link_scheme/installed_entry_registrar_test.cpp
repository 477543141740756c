// A packaged copy registers through the entry its package installed: what it writes, what it
// removes (only entries a copy of the program wrote), and its fall-back without that entry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "link_scheme_support.h"
#include "platform/link_scheme/desktop_entry.h"
#include "platform/link_scheme/gtk/installed_entry_registrar.h"
#include "platform/link_scheme/program_icon.h"

namespace corvelle::link_scheme {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::writeText;

const RegistrationNames kNames{"com.corvelle.app", "Corvelle"};

const std::string kInstalledEntry =
    "[Desktop Entry]\nType=Application\nName=Corvelle\nExec=corvelle %u\nIcon=com.corvelle.app\n"
    "StartupWMClass=com.corvelle.app\nMimeType=x-scheme-handler/corvelle;\n";

TEST(DesktopExecProgramTest, ReadsBackWhatTheEntryWrites) {
  for (const char* path : {"/usr/bin/corvelle", "/opt/my apps/corvelle", R"(/opt/a"b$c`d\e/x)",
                           "/opt/100%/corvelle", "/opt/Zoë/写作/corvelle"}) {
    SCOPED_TRACE(path);
    const auto exec = desktopExecValue(path);
    ASSERT_TRUE(exec.ok());
    EXPECT_EQ(desktopExecProgram(*exec), path);
  }
  for (const char* exec :
       {"", "corvelle", "/usr/bin/corvelle", "/usr/bin/corvelle %f", "\"/usr/bin/corvelle %u",
        "\"/a\"b\" %u", "relative/corvelle %u", "/opt/50%x/corvelle %u"}) {
    SCOPED_TRACE(exec);
    EXPECT_EQ(desktopExecProgram(exec), std::nullopt);
  }
}

TEST(IsEntryOfThisProgramTest, KnowsItsOwnEntriesOfEveryReleaseAndNoOthers) {
  const auto current =
      *desktopEntryText(kNames, "/home/ada/src/corvelle/build/corvelle", {"corvelle"});
  // What earlier releases wrote: every path quoted, no StartupWMClass.
  std::string earlier = current;
  earlier.replace(earlier.find("Exec=") + 5, 0, "\"");
  earlier.replace(earlier.find(" %u"), 0, "\"");
  earlier.erase(
      earlier.find("StartupWMClass="),
      earlier.find('\n', earlier.find("StartupWMClass=")) + 1 - earlier.find("StartupWMClass="));
  EXPECT_TRUE(isEntryOfThisProgram(kNames, current));
  EXPECT_TRUE(isEntryOfThisProgram(kNames, earlier));
  std::string edited = current;
  edited.replace(edited.find("Name=Corvelle"), 13, "Name=My Corvelle");
  for (const std::string& other : {edited, kInstalledEntry, current + "X-Mine=1\n",
                                   std::string("[Desktop Entry]\nExec=/usr/bin/corvelle %u\n")}) {
    EXPECT_FALSE(isEntryOfThisProgram(kNames, other)) << other;
  }
}

class InstalledEntryRegistrarTest : public ::testing::Test {
 protected:
  InstalledEntryRegistrarTest()
      : data_(scratch_.root() / "home" / ".local" / "share"),
        config_(scratch_.root() / "home" / ".config"),
        system_(scratch_.root() / "usr" / "share"),
        program_(scratch_.root() / "usr" / "bin" / "corvelle") {}

  std::unique_ptr<SchemeRegistrar> registrar() const {
    XdgPlaces places{data_, config_, program_};
    return makeInstalledEntrySchemeRegistrar(
        kNames, [places] { return Result<XdgPlaces>(places); },
        [this] {
          return std::vector<fs::path>{scratch_.root() / "nothing", system_};
        });
  }
  fs::path userEntry() const { return data_ / "applications" / "com.corvelle.app.desktop"; }
  fs::path userIcon() const {
    return data_ / "icons" / "hicolor" / "scalable" / "apps" / "com.corvelle.app.svg";
  }
  // As a package installs it, with the program where the entry's Exec finds it (GIO skips an
  // entry whose program is missing).
  void install() const {
    testing::writeRecordingProgram(program_);
    std::string entry = kInstalledEntry;
    entry.replace(entry.find("Exec=corvelle"), 13, "Exec=" + program_.string());
    writeText(system_ / "applications" / "com.corvelle.app.desktop", entry);
  }

  testing::ScratchFolder scratch_;
  fs::path data_;
  fs::path config_;
  fs::path system_;
  fs::path program_;
};

TEST_F(InstalledEntryRegistrarTest, MakesTheInstalledEntryTheDefaultAndWritesNoEntryOfItsOwn) {
  install();
  writeText(config_ / "mimeapps.list", "[Default Applications]\ntext/html=firefox.desktop\n");
  auto registration = registrar();
  ASSERT_TRUE(registration->registerScheme("corvelle").ok());
  EXPECT_FALSE(fs::exists(userEntry()));
  EXPECT_FALSE(fs::exists(userIcon()));
  EXPECT_EQ(readText(config_ / "mimeapps.list"),
            "[Default Applications]\ntext/html=firefox.desktop\n"
            "x-scheme-handler/corvelle=com.corvelle.app.desktop\n");
  EXPECT_EQ(registration->isRegistered("corvelle").valueOr(false), true);
  const auto run = testing::runGioProbe(
      {"default", "corvelle"},
      {"HOME=" + (scratch_.root() / "home").string(), "XDG_DATA_HOME=" + data_.string(),
       "XDG_CONFIG_HOME=" + config_.string(), "XDG_DATA_DIRS=" + system_.string(),
       "XDG_CONFIG_DIRS=/nonexistent/xdg"});
  EXPECT_EQ(run.output, "com.corvelle.app.desktop");
}

TEST_F(InstalledEntryRegistrarTest, RemovesAnEntryAnUnpackagedCopyLeftAndKeepsTheUsersOwn) {
  install();
  struct Case {
    const char* name;
    std::string entry;
    std::string icon;
    bool entryStays;
    bool iconStays;
  };
  const std::string ours =
      *desktopEntryText(kNames, "/home/ada/corvelle/build/src/corvelle", {"corvelle"});
  std::string usersOwn = kInstalledEntry + "X-My-Setting=true\n";
  const std::vector<Case> cases = {
      {"written by an unpackaged copy", ours, std::string(programIconSvg()), false, false},
      {"ours, with the user's own icon", ours, "<svg>mine</svg>", false, true},
      {"the user's own override of the installed entry", usersOwn, std::string(programIconSvg()),
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(userEntry(), c.entry);
    writeText(userIcon(), c.icon);
    auto registration = registrar();
    ASSERT_TRUE(registration->registerScheme("corvelle").ok());
    EXPECT_EQ(fs::exists(userEntry()), c.entryStays);
    EXPECT_EQ(fs::exists(userIcon()), c.iconStays);
    // A user's entry in front of the installed one: not registered the way the package means.
    EXPECT_EQ(registration->isRegistered("corvelle").valueOr(true), !c.entryStays);
    fs::remove(userEntry());
    fs::remove(userIcon());
  }
}

// What stands planted in the packaged copy's places neither blocks the start nor is followed: a
// FIFO at mimeapps.list is refused at once, and a link at the user entry's path is no entry of
// ours, so the file it leads to stays.
TEST_F(InstalledEntryRegistrarTest, PlantedFilesNeitherBlockNorAreFollowed) {
  install();
  fs::create_directories(config_);
  ASSERT_EQ(::mkfifo((config_ / "mimeapps.list").c_str(), 0600), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(5);  // a blocking open ends the child, which the parent reads as a failure
    ::_exit(registrar()->registerScheme("corvelle").ok() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the registration blocked on the FIFO";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a FIFO was taken for mimeapps.list";
  fs::remove(config_ / "mimeapps.list");

  const auto victim = scratch_.root() / "home" / "notes.desktop";
  const std::string ours =
      *desktopEntryText(kNames, "/home/ada/corvelle/build/src/corvelle", {"corvelle"});
  writeText(victim, ours);
  fs::create_directories(userEntry().parent_path());
  fs::create_symlink(victim, userEntry());
  ASSERT_TRUE(registrar()->registerScheme("corvelle").ok());
  EXPECT_EQ(readText(victim), ours);
}

TEST_F(InstalledEntryRegistrarTest, WithoutAnInstalledEntryForTheSchemeItRegistersPerUser) {
  for (const bool installedForAnotherScheme : {false, true}) {
    SCOPED_TRACE(installedForAnotherScheme ? "entry for another scheme" : "no entry");
    if (installedForAnotherScheme) {
      writeText(system_ / "applications" / "com.corvelle.app.desktop",
                "[Desktop Entry]\nExec=corvelle %u\nMimeType=x-scheme-handler/other;\n");
    }
    auto registration = registrar();
    ASSERT_TRUE(registration->registerScheme("corvelle").ok());
    ASSERT_TRUE(fs::exists(userEntry()));
    EXPECT_EQ(desktopEntryValue(readText(userEntry()), "Exec"),
              *desktopExecValue(program_.string()));
    EXPECT_EQ(registration->isRegistered("corvelle").valueOr(false), true);
    fs::remove(userEntry());
  }
}

}  // namespace
}  // namespace corvelle::link_scheme
