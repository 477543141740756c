#include "platform/updater/install/posix/self_replace.h"

#include <elf.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "platform/updater/check/package_kind.h"
#include "tests/unit/support/case_name.h"
#include "tests/unit/updater/install/install_test_support.h"

namespace corvelle::updater {
namespace {

using testing::bytesOf;
using testing::readFile;
using testing::ScratchFolder;

// A minimal executable of this program as the check sees it: this test's own ELF header, some
// code-like filler and the marker a single-executable build carries.
std::string programImage(std::string_view code = "BIN") {
  std::string image(sizeof(Elf64_Ehdr), '\0');
  std::ifstream("/proc/self/exe", std::ios::binary)
      .read(image.data(), std::streamsize(image.size()));
  image += std::string(4096, '\x90');
  image += std::string(kPackageKindPrefix) + std::string(code) + '\0';
  image += std::string(64, '\0');
  return image;
}

struct ExecutableCase {
  std::string name;
  std::function<void(std::string&)> edit;
  bool accepted;
};

class ExecutableCheck : public ::testing::TestWithParam<ExecutableCase> {};

TEST_P(ExecutableCheck, AcceptsOnlyThisProgramForThisSystem) {
  std::string image = programImage();
  GetParam().edit(image);
  EXPECT_EQ(checkProgramExecutable(bytesOf(image)).ok(), GetParam().accepted);
}

void setMachine(std::string& image, std::uint16_t machine) {
  std::memcpy(image.data() + offsetof(Elf64_Ehdr, e_machine), &machine, sizeof machine);
}
void setType(std::string& image, std::uint16_t type) {
  std::memcpy(image.data() + offsetof(Elf64_Ehdr, e_type), &type, sizeof type);
}

INSTANTIATE_TEST_SUITE_P(
    Packages, ExecutableCheck,
    ::testing::Values(
        ExecutableCase{"ThisProgram", [](std::string&) {}, true},
        ExecutableCase{"PositionIndependent", [](std::string& i) { setType(i, ET_DYN); }, true},
        ExecutableCase{"ClassicExecutable", [](std::string& i) { setType(i, ET_EXEC); }, true},
        ExecutableCase{"ObjectFile", [](std::string& i) { setType(i, ET_REL); }, false},
        ExecutableCase{"CoreDump", [](std::string& i) { setType(i, ET_CORE); }, false},
        ExecutableCase{"OtherProcessor", [](std::string& i) { setMachine(i, EM_RISCV); }, false},
        ExecutableCase{"ThirtyTwoBit", [](std::string& i) { i[EI_CLASS] = ELFCLASS32; }, false},
        ExecutableCase{"BigEndian", [](std::string& i) { i[EI_DATA] = ELFDATA2MSB; }, false},
        ExecutableCase{"NotElf", [](std::string& i) { i[1] = 'X'; }, false},
        ExecutableCase{"WindowsInstaller", [](std::string& i) { i = "MZ" + i.substr(2); }, false},
        ExecutableCase{"CutInsideTheHeader", [](std::string& i) { i.resize(40); }, false},
        ExecutableCase{"Empty", [](std::string& i) { i.clear(); }, false},
        ExecutableCase{"NoMarker", [](std::string& i) { i = i.substr(0, 4096); }, false},
        ExecutableCase{"DebianPackagedBuild", [](std::string& i) { i = programImage("DEB"); },
                       false},
        // The marker is read up to its NUL: a longer code is another text.
        ExecutableCase{"MarkerWithoutItsEnd",
                       [](std::string& i) { i[i.find(kPackageKindPrefix) + 27] = 'X'; }, false}),
    corvelle::testing::CaseName());

class ProgramFile : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = scratch_.path() / "corvelle";
    std::ofstream(program_, std::ios::binary) << "old program";
    ASSERT_EQ(::chmod(program_.c_str(), 0751), 0);
  }

  mode_t mode() const {
    struct stat info {};
    EXPECT_EQ(::stat(program_.c_str(), &info), 0);
    return info.st_mode & 07777;
  }

  ScratchFolder scratch_;
  std::filesystem::path program_;
};

TEST_F(ProgramFile, TheNewProgramTakesThePlaceWithTheOldPermissionsAndNothingElseRemains) {
  const std::string next = programImage();
  ASSERT_TRUE(replaceProgramFile(program_, bytesOf(next)).ok());
  EXPECT_EQ(readFile(program_), next);
  EXPECT_EQ(mode(), 0751u);
  EXPECT_EQ(scratch_.tree(), std::vector<std::string>{"corvelle"});
}

TEST_F(ProgramFile, TheRunningCopyKeepsTheFileItWasStartedFrom) {
  // What a running program holds open is the old file, whole, even after the rename.
  std::ifstream running(program_, std::ios::binary);
  ASSERT_TRUE(replaceProgramFile(program_, bytesOf(programImage())).ok());
  std::string held((std::istreambuf_iterator<char>(running)), std::istreambuf_iterator<char>());
  EXPECT_EQ(held, "old program");
}

TEST_F(ProgramFile, MissingOrOddTargetsAreRefused) {
  EXPECT_FALSE(replaceProgramFile(scratch_.path() / "absent", bytesOf("x")).ok());
  EXPECT_FALSE(replaceProgramFile(scratch_.path(), bytesOf("x")).ok());
  EXPECT_EQ(readFile(program_), "old program");
}

// Runs `work` in a child process as an unprivileged user when this test runs as root (where no
// permission would ever stop it), and returns whether it succeeded.
bool succeedsAsOrdinaryUser(const std::function<bool()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(3);
    }
    ::_exit(work() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 3) << "could not drop privileges";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(ProgramFile, AFileTheUserMayNotWriteStaysAsItWas) {
  // A system-wide install: the file is someone else's and read-only, the folder too.
  ASSERT_EQ(::chmod(program_.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(scratch_.path().c_str(), 0755), 0);
  const std::string next = programImage();
  EXPECT_FALSE(
      succeedsAsOrdinaryUser([&] { return replaceProgramFile(program_, bytesOf(next)).ok(); }));
  EXPECT_EQ(readFile(program_), "old program");
  EXPECT_EQ(mode(), 0555u);
  EXPECT_EQ(scratch_.tree(), std::vector<std::string>{"corvelle"});
}

TEST_F(ProgramFile, AReadOnlyFileInTheUsersOwnFolderIsNotReplacedEither) {
  ASSERT_EQ(::chmod(program_.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(scratch_.path().c_str(), 0777), 0);
  const std::string next = programImage();
  EXPECT_FALSE(
      succeedsAsOrdinaryUser([&] { return replaceProgramFile(program_, bytesOf(next)).ok(); }));
  EXPECT_EQ(readFile(program_), "old program");
  EXPECT_EQ(scratch_.tree(), std::vector<std::string>{"corvelle"});
}

}  // namespace
}  // namespace corvelle::updater
