// Installing an update on Windows: the file steps on the system's own calls, the installer's
// start through the shell seen from the started program, the run formed from the environment
// (temporary folder, SYSTEMROOT), and a whole installation in a child process that ends with it.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h: it needs its types.
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/program_path.h"
#include "platform/process/win32/wide_text.h"
#include "platform/updater/install/install_fs.h"
#include "platform/updater/install/win32/shell_execute_installer_launcher.h"
#include "platform/updater/win32/install.h"

namespace corvelle::updater {
namespace {

namespace fs = std::filesystem;

const std::string kCompoundFile("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return {text.begin(), text.end()};
}

std::string utf8Of(const fs::path& path) {
  std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

fs::path testProgram(const wchar_t* name) {
  return programPath()->parent_path() / name;
}

// A fresh folder per test whose name holds a space and characters outside every ANSI code page,
// removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device random;
    path_ = fs::temp_directory_path() /
            (L"install J\u00f6rg \u65e5\u672c " + std::to_wstring(random()));
    fs::create_directory(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const fs::path& path() const { return path_; }

  // Every path below the folder, relative to it, with "/" separators, sorted.
  std::vector<std::string> tree() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(path_)) {
      std::u8string text = fs::relative(entry.path(), path_).generic_u8string();
      found.emplace_back(text.begin(), text.end());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  fs::path path_;
};

// Sets an environment variable (nullptr: removes it) for the length of a test, which child
// processes inherit; the old value comes back afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
    std::wstring old(32768, L'\0');
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(name, old.data(), static_cast<DWORD>(old.size()));
    if (length != 0 || GetLastError() == ERROR_SUCCESS) {
      old.resize(length);
      old_ = std::move(old);
    }
    SetEnvironmentVariableW(name, value);
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

// What the stand-in installer wrote down about its start.
struct Recorded {
  std::string commandLine;
  std::string program;
  std::string cleanup;
};

std::optional<Recorded> waitForRecord(const fs::path& record) {
  for (int i = 0; i < 300 && !fs::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::string text = readFile(record);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (lines.size() != 3) {
    return std::nullopt;
  }
  return Recorded{lines[0], lines[1], lines[2]};
}

// The arguments an installer reads from its command line, by the system's own rules.
std::vector<std::string> argumentsOf(const std::string& commandLine) {
  auto wide = win32::toWideChecked(commandLine);
  if (!wide) {
    return {"(not UTF-8)"};
  }
  int count = 0;
  LPWSTR* parsed = CommandLineToArgvW(wide->c_str(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    auto narrow = win32::toUtf8Checked(parsed[i]);
    arguments.push_back(narrow ? *narrow : "(not UTF-16)");
  }
  LocalFree(parsed);
  return arguments;
}

// Arguments a program may be started with that each need the nsis quoting: a slash, spaces, quotes,
// text outside ASCII, nothing at all, a trailing backslash inside quotes.
const std::vector<std::string> kHardArguments{"/x",
                                              "a b",
                                              "say \"hi\"",
                                              "J\u00f6rg \u65e5\u672c \U0001F600",
                                              "",
                                              "C:\\my dir\\",
                                              "corvelle://auth?verifier=A-b_9"};

// ---------------------------------------------------------------------------------------------
// The file steps.

TEST(PrivateFolderTest, IsCreatedUnderAUnicodeNameAndNeverOverAnExistingEntry) {
  ScratchFolder scratch;
  const fs::path folder = scratch.path() / L"Corvelle-\u00e9\u65e5-updater-abc123";
  ASSERT_TRUE(makePrivateFolder(folder).ok());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(scratch.tree(), std::vector<std::string>{"Corvelle-\u00e9\u65e5-updater-abc123"});

  writeFile(folder / L"mine", "x");
  writeFile(scratch.path() / L"a file", "file");
  for (const fs::path& taken : {folder, scratch.path() / L"a file"}) {
    SCOPED_TRACE(utf8Of(taken));
    Status made = makePrivateFolder(taken);
    ASSERT_FALSE(made.ok());
    // The system's own code and the name, in the program's UTF-8.
    EXPECT_NE(made.error().message.find("error 183"), std::string::npos) << made.error().message;
    EXPECT_NE(made.error().message.find(utf8Of(taken)), std::string::npos) << made.error().message;
  }
  EXPECT_EQ(readFile(folder / L"mine"), "x");
  EXPECT_EQ(readFile(scratch.path() / L"a file"), "file");
  EXPECT_FALSE(makePrivateFolder(scratch.path() / L"missing" / L"folder").ok());
}

TEST(NewFileTest, WritesEveryByteUnderAUnicodeNameAndSharesNothingWhileOpen) {
  ScratchFolder scratch;
  const fs::path path = scratch.path() / L"Corvelle-0.2.0-installer \u00df.exe";
  std::string bytes(3 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(i * 31 + i / 7);
  }
  Result<NewFile> file = NewFile::create(path);
  ASSERT_TRUE(file.ok()) << file.error().message;
  ASSERT_TRUE(file->write(bytesOf(bytes)).ok());
  // Nobody opens the installer while it is being written, for reading or anything else.
  HANDLE other = CreateFileW(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (other != INVALID_HANDLE_VALUE) {
    CloseHandle(other);
  }
  ASSERT_TRUE(file->close().ok());
  EXPECT_EQ(readFile(path), bytes);
  EXPECT_FALSE(file->write(bytesOf("more")).ok());
  EXPECT_FALSE(file->close().ok());
}

TEST(NewFileTest, AnExistingNameIsRefusedAndKeepsItsContent) {
  ScratchFolder scratch;
  writeFile(scratch.path() / L"taken.exe", "theirs");
  fs::create_directory(scratch.path() / L"a folder.exe");
  for (const wchar_t* name : {L"taken.exe", L"a folder.exe"}) {
    SCOPED_TRACE(utf8Of(name));
    Result<NewFile> file = NewFile::create(scratch.path() / name);
    ASSERT_FALSE(file.ok());
    EXPECT_NE(file.error().message.find(utf8Of(scratch.path() / name)), std::string::npos)
        << file.error().message;
  }
  EXPECT_FALSE(writeNewFile(scratch.path() / L"taken.exe", bytesOf("MZ ours")).ok());
  EXPECT_EQ(readFile(scratch.path() / L"taken.exe"), "theirs");
  EXPECT_FALSE(writeNewFile(scratch.path() / L"missing" / L"x.exe", bytesOf("MZ")).ok());
}

TEST(NewFileTest, ADroppedFileIsClosedAndLeftOnDisk) {
  ScratchFolder scratch;
  const fs::path path = scratch.path() / L"dropped.exe";
  {
    Result<NewFile> file = NewFile::create(path);
    ASSERT_TRUE(file.ok()) << file.error().message;
    ASSERT_TRUE(file->write(bytesOf("MZ")).ok());
  }
  EXPECT_EQ(readFile(path), "MZ");
  EXPECT_TRUE(fs::remove(path));
}

// Links planted through the host (CORVELLE_INSTALL_LINK_FIXTURE, made by the build): to a folder,
// to a file, and to nothing. Wine reports them as reparse points, as Windows reports its links.
TEST(PlantedLinkTest, NeitherAFolderNorAFileIsCreatedAtALinksName) {
  const fs::path fixture = CORVELLE_INSTALL_LINK_FIXTURE;
  for (const wchar_t* name : {L"to-folder", L"to-file", L"dangling"}) {
    SCOPED_TRACE(utf8Of(name));
    EXPECT_FALSE(makePrivateFolder(fixture / name).ok());
    EXPECT_FALSE(writeNewFile(fixture / name, bytesOf("MZ planted")).ok());
  }
  EXPECT_EQ(readFile(fixture / L"real-file"), "real\n");
  EXPECT_TRUE(fs::is_empty(fixture / L"real-folder"));
  // The dangling link's target is never created, as a folder or as a file.
  EXPECT_FALSE(fs::exists(fixture / L"missing"));
}

TEST(PathFromUtf8Test, GivesTheTextsUtf16AndRefusesWhatIsNotUtf8) {
  Result<fs::path> path = pathFromUtf8("Corvell\u00e9 \u65e5\u672c \U0001F600.exe");
  ASSERT_TRUE(path.ok()) << path.error().message;
  EXPECT_EQ(path->native(), L"Corvell\u00e9 \u65e5\u672c \U0001F600.exe");
  for (const char* bad : {"\xFF.exe", "a\xC3", "\xED\xA0\x80.exe"}) {
    EXPECT_FALSE(pathFromUtf8(bad).ok()) << bad;
  }
}

// ---------------------------------------------------------------------------------------------
// The start through the shell, seen from the started program.

class LauncherTest : public ::testing::Test {
 protected:
  // The stand-in installer copied to where an update puts it: a name with spaces and text
  // outside ASCII.
  fs::path placeInstaller() {
    const fs::path folder = scratch_.path() / L"Corvelle-0.2.0-updater-Ab9xYz";
    fs::create_directory(folder);
    const fs::path installer = folder / L"Corvelle Setup \u00fc.exe";
    fs::copy_file(testProgram(L"win32_installer_recorder.exe"), installer);
    return installer;
  }

  ScratchFolder scratch_;
  const fs::path record_ = scratch_.path() / L"record.txt";
  ScopedVariable recordVariable_{L"CORVELLE_TEST_INSTALLER_RECORD", record_.c_str()};
};

TEST_F(LauncherTest, TheInstallerGetsItsParametersExactly) {
  const fs::path installer = placeInstaller();
  const InstallCommand command =
      formInstallCommand(InstallerKind::Nsis, utf8Of(installer),
                         InstallerRun{
                             .installMode = InstallMode::passive,
                             .installerArgs = {"/D=C:\\Program Files\\x", "--log \"a b\""},
                             .forwardedArguments = kHardArguments,
                             .systemRoot = std::nullopt,
                         });
  ASSERT_TRUE(command.parameters.starts_with("/P /UPDATE /R /ARGS \"/x\" \"a b\""))
      << command.parameters;

  ShellExecuteInstallerLauncher launcher;
  Status started = launcher.launch(command);
  ASSERT_TRUE(started.ok()) << started.error().message;
  std::optional<Recorded> recorded = waitForRecord(record_);
  ASSERT_TRUE(recorded) << "the installer did not run";
  EXPECT_EQ(recorded->program, utf8Of(installer));
  // The parameters follow the program's name unchanged, as the installer reads its command line.
  EXPECT_TRUE(recorded->commandLine.ends_with(" " + command.parameters)) << recorded->commandLine;
  // And split by the system's rules, the forwarded arguments come back as they were.
  std::vector<std::string> expected{utf8Of(installer), "/P", "/UPDATE", "/R", "/ARGS"};
  expected.insert(expected.end(), kHardArguments.begin(), kHardArguments.end());
  expected.insert(expected.end(), {"/D=C:\\Program", "Files\\x", "--log", "a b"});
  EXPECT_EQ(argumentsOf(recorded->commandLine), expected);
}

TEST_F(LauncherTest, AStartTheSystemRefusesCarriesItsCode) {
  ShellExecuteInstallerLauncher launcher;
  Status started = launcher.launch(
      InstallCommand{utf8Of(scratch_.path() / L"Corvelle-0.2.0-installer.exe"), "/P /UPDATE"});
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().message.find("error 2:"), std::string::npos) << started.error().message;
  EXPECT_NE(started.error().message.find(utf8Of(scratch_.path())), std::string::npos)
      << started.error().message;
}

TEST_F(LauncherTest, TextTheSystemWouldCutOrMisreadStartsNothing) {
  const std::string installer = utf8Of(placeInstaller());
  const struct {
    const char* label;
    InstallCommand command;
  } cases[] = {
      {"NUL in the parameters", {installer, std::string("/P\0 /S", 6)}},
      {"NUL in the file", {installer + std::string("\0.txt", 5), "/P"}},
      {"parameters not UTF-8", {installer, "/ARGS \xFF"}},
      {"file not UTF-8", {installer + "\xC3", "/P"}},
      {"no file", {"", "/P"}},
  };
  ShellExecuteInstallerLauncher launcher;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(launcher.launch(c.command).ok());
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(fs::exists(record_));
}

// ---------------------------------------------------------------------------------------------
// The installation in this process: the real start, and an end of the process that is recorded
// instead of carried out.

class InstallPackageTest : public ::testing::Test {
 protected:
  class Launcher final : public InstallerLauncher {
   public:
    explicit Launcher(std::vector<std::string>& log, bool reallyStart)
        : log_(log), reallyStart_(reallyStart) {}
    Status launch(const InstallCommand& command) override {
      log_.push_back("launch");
      commands.push_back(command);
      return reallyStart_ ? ShellExecuteInstallerLauncher().launch(command) : Status::success();
    }
    void endProcess(int status) override { log_.push_back("end " + std::to_string(status)); }

    std::vector<InstallCommand> commands;

   private:
    std::vector<std::string>& log_;
    bool reallyStart_;
  };

  InstallContext context(std::vector<std::string> forwarded = {}) {
    InstallContext made;
    made.productName = "Corvelle";
    made.forwardedArguments = std::move(forwarded);
    made.exitCleanup = [this] {
      log_.push_back("cleanup");
      writeFile(mark_, "");
    };
    return made;
  }

  PendingUpdate update() {
    PendingUpdate made;
    made.version = "0.2.0";
    return made;
  }

  ScratchFolder scratch_;
  ScratchFolder temp_;
  const fs::path record_ = scratch_.path() / L"record.txt";
  const fs::path mark_ = scratch_.path() / L"cleaned-up";
  ScopedVariable tmp_{L"TMP", temp_.path().c_str()};
  ScopedVariable recordVariable_{L"CORVELLE_TEST_INSTALLER_RECORD", record_.c_str()};
  ScopedVariable markVariable_{L"CORVELLE_TEST_CLEANUP_MARK", mark_.c_str()};
  std::vector<std::string> log_;
};

TEST_F(InstallPackageTest, AnInstallerStartsFromANewFolderInTheUsersTemporaryFolder) {
  const std::string installerBytes = readFile(testProgram(L"win32_installer_recorder.exe"));
  Launcher launcher(log_, true);
  Status installed =
      installPackageWith(context(kHardArguments), update(), bytesOf(installerBytes), launcher);
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_EQ(log_, (std::vector<std::string>{"cleanup", "launch", "end 0"}));

  const std::vector<std::string> tree = temp_.tree();
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_TRUE(tree[0].starts_with("Corvelle-0.2.0-updater-")) << tree[0];
  EXPECT_EQ(tree[1], tree[0] + "/Corvelle-0.2.0-installer.exe");
  const fs::path installer =
      fs::path(temp_.path()) / pathFromUtf8(tree[0]).value() / L"Corvelle-0.2.0-installer.exe";
  EXPECT_EQ(readFile(installer), installerBytes);

  std::optional<Recorded> recorded = waitForRecord(record_);
  ASSERT_TRUE(recorded) << "the installer did not run";
  EXPECT_EQ(recorded->program, utf8Of(installer));
  EXPECT_EQ(recorded->cleanup, "cleaned-up");
  std::vector<std::string> expected{utf8Of(installer), "/P", "/UPDATE", "/R", "/ARGS"};
  expected.insert(expected.end(), kHardArguments.begin(), kHardArguments.end());
  EXPECT_EQ(argumentsOf(recorded->commandLine), expected);
}

TEST_F(InstallPackageTest, TheWindowsSettingsChooseSwitchesAndExtraArguments) {
  InstallContext quiet = context({"corvelle://auth?verifier=abc"});
  quiet.windows.installMode = InstallMode::quiet;
  quiet.windows.installerArgs = {"/NCRC", "/D=C:\\x y"};
  Launcher launcher(log_, false);
  ASSERT_TRUE(installPackageWith(quiet, update(), bytesOf("MZ"), launcher).ok());
  ASSERT_EQ(launcher.commands.size(), 1u);
  EXPECT_EQ(launcher.commands[0].parameters,
            "/S /UPDATE /R /ARGS \"corvelle://auth?verifier=abc\" /NCRC /D=C:\\x y");
}

TEST_F(InstallPackageTest, MsiexecComesFromSystemRootWhenItIsSetAndValidText) {
  const wchar_t unpaired[] = {L'C', L':', L'\\', 0xD800, L'W', 0};
  const struct {
    const char* label;
    const wchar_t* systemRoot;  // nullptr: not set
    std::string file;
  } cases[] = {
      {"set", L"C:\\windows", "C:\\windows\\System32\\msiexec.exe"},
      {"set outside ASCII", L"D:\\W\u00efndows \u65e5",
       "D:\\W\u00efndows \u65e5\\System32\\msiexec.exe"},
      {"not set", nullptr, "msiexec.exe"},
      {"not valid UTF-16", unpaired, "msiexec.exe"},
      // Set, to nothing: still set.
      {"empty", L"", "\\System32\\msiexec.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedVariable systemRoot(L"SYSTEMROOT", c.systemRoot);
    Launcher launcher(log_, false);
    ASSERT_TRUE(
        installPackageWith(context(), update(), bytesOf(kCompoundFile + "msi"), launcher).ok());
    ASSERT_EQ(launcher.commands.size(), 1u);
    EXPECT_EQ(launcher.commands[0].file, c.file);
    const fs::path installer =
        fs::path(temp_.path()) / pathFromUtf8(temp_.tree().back()).value().make_preferred();
    EXPECT_EQ(launcher.commands[0].parameters,
              "/i \"" + utf8Of(installer) +
                  "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
    fs::remove_all(installer.parent_path());
  }
}

TEST_F(InstallPackageTest, AStartThatFailsRemovesTheFolderAndReportsTheSystemCode) {
  // No msiexec in a system folder that does not exist.
  ScopedVariable systemRoot(L"SYSTEMROOT", (scratch_.path() / L"no windows").c_str());
  Launcher launcher(log_, true);
  Status installed =
      installPackageWith(context(), update(), bytesOf(kCompoundFile + "msi"), launcher);
  ASSERT_FALSE(installed.ok());
  EXPECT_NE(installed.error().message.find("error 3:"), std::string::npos)
      << installed.error().message;
  EXPECT_EQ(log_, (std::vector<std::string>{"cleanup", "launch"}));
  EXPECT_TRUE(temp_.tree().empty());
}

TEST_F(InstallPackageTest, ATemporaryFolderNameThatIsNotUnicodeTouchesNothing) {
  const wchar_t unpaired[] = {L'C', L':', L'\\', 0xDC00, L'x', 0};
  ScopedVariable tmp(L"TMP", unpaired);
  Launcher launcher(log_, false);
  Status installed = installPackageWith(context(), update(), bytesOf("MZ"), launcher);
  ASSERT_FALSE(installed.ok());
  EXPECT_TRUE(log_.empty());
}

// ---------------------------------------------------------------------------------------------
// The whole installation in a child process, as the program runs it: the process ends with
// status 0 while its event loop still runs, and the installer has started from its folder.

TEST(InstallProcessTest, EndsWithStatusZeroLeavingTheInstallerInItsFolder) {
  ScratchFolder scratch;
  ScratchFolder temp;
  const fs::path record = scratch.path() / L"record.txt";
  const fs::path mark = scratch.path() / L"cleaned-up";
  const fs::path recorder = testProgram(L"win32_installer_recorder.exe");
  ScopedVariable tmp(L"TMP", temp.path().c_str());
  ScopedVariable temp2(L"TEMP", temp.path().c_str());
  ScopedVariable package(L"CORVELLE_TEST_PACKAGE", recorder.c_str());
  ScopedVariable recordVariable(L"CORVELLE_TEST_INSTALLER_RECORD", record.c_str());
  ScopedVariable markVariable(L"CORVELLE_TEST_CLEANUP_MARK", mark.c_str());

  const fs::path child = testProgram(L"win32_install_child.exe");
  // The child's arguments are the ones it forwards: written as Windows would pass them.
  std::wstring commandLine =
      L"\"" + child.wstring() + L"\" /x \"a b\" \"say \\\"hi\\\"\" \"J\u00f6rg \u65e5\u672c\"";
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  const fs::path errPath = scratch.path() / L"stderr.txt";
  HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = err;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(child.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &startup, &process))
      << GetLastError();
  CloseHandle(err);
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD status = 99;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(status, 0u) << readFile(errPath);

  std::optional<Recorded> recorded = waitForRecord(record);
  ASSERT_TRUE(recorded) << "the installer did not run";
  EXPECT_EQ(recorded->cleanup, "cleaned-up");
  const std::vector<std::string> tree = temp.tree();
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_TRUE(tree[0].starts_with("Corvelle-0.2.0-updater-")) << tree[0];
  EXPECT_EQ(tree[1], tree[0] + "/Corvelle-0.2.0-installer.exe");
  const fs::path installer =
      fs::path(temp.path()) / pathFromUtf8(tree[0]).value() / L"Corvelle-0.2.0-installer.exe";
  EXPECT_EQ(readFile(installer), readFile(recorder));
  EXPECT_EQ(recorded->program, utf8Of(installer));
  EXPECT_TRUE(recorded->commandLine.ends_with(
      " /P /UPDATE /R /ARGS \"/x\" \"a b\" \"say \\\"hi\\\"\" \"J\u00f6rg \u65e5\u672c\""))
      << recorded->commandLine;
}

// The child with a window of the program's class, as the program runs an installation: what it
// reports and the status it ends with.
struct ChildRun {
  DWORD status = 99;
  std::string output;
};

ChildRun runChildWithWindow(const fs::path& package, const fs::path& scratch) {
  ScopedVariable packageVariable(L"CORVELLE_TEST_PACKAGE", package.c_str());
  ScopedVariable markVariable(L"CORVELLE_TEST_CLEANUP_MARK", (scratch / L"cleaned-up").c_str());
  ScopedVariable windowVariable(L"CORVELLE_TEST_PROGRAM_WINDOW", L"1");
  const fs::path child = testProgram(L"win32_install_child.exe");
  std::wstring commandLine = L"\"" + child.wstring() + L"\" /x";
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  const fs::path errPath = scratch / L"stderr.txt";
  HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = err;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  ChildRun run;
  if (!CreateProcessW(child.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    CloseHandle(err);
    run.output = "the child did not start";
    return run;
  }
  CloseHandle(err);
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &run.status);
  } else {
    TerminateProcess(process.hProcess, 98);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  run.output = readFile(errPath);
  return run;
}

// Once the installer has started, the end of the process is the main thread's: the program's
// window gets it (and there the page unloads first), not the installing thread.
TEST(InstallProcessTest, TheMainThreadEndsTheProcessOnceTheInstallerHasStarted) {
  ScratchFolder scratch;
  ScratchFolder temp;
  ScopedVariable tmp(L"TMP", temp.path().c_str());
  ScopedVariable temp2(L"TEMP", temp.path().c_str());
  ScopedVariable record(L"CORVELLE_TEST_INSTALLER_RECORD",
                        (scratch.path() / L"record.txt").c_str());
  const ChildRun run =
      runChildWithWindow(testProgram(L"win32_installer_recorder.exe"), scratch.path());
  EXPECT_EQ(run.status, 7u) << run.output;
  EXPECT_TRUE(waitForRecord(scratch.path() / L"record.txt")) << "the installer did not run";
}

// A start the system refuses gives the hidden window back, and the folder is gone.
TEST(InstallProcessTest, AFailedStartShowsTheHiddenWindowAgain) {
  ScratchFolder scratch;
  ScratchFolder temp;
  ScopedVariable tmp(L"TMP", temp.path().c_str());
  ScopedVariable temp2(L"TEMP", temp.path().c_str());
  // An installer file that the system cannot start as a program.
  const fs::path package = scratch.path() / L"package.exe";
  {
    std::ofstream out(package, std::ios::binary);
    out << "MZ" << std::string(62, '\0') << "this is no program";
  }
  const ChildRun run = runChildWithWindow(package, scratch.path());
  EXPECT_EQ(run.status, 3u) << run.output;
  EXPECT_NE(run.output.find("hidden for the installer, window visible"), std::string::npos)
      << run.output;
  EXPECT_TRUE(fs::exists(scratch.path() / L"cleaned-up"));
  EXPECT_TRUE(temp.tree().empty());
}

}  // namespace
}  // namespace corvelle::updater
