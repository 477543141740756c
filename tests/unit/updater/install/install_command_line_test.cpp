// The installer command lines: the mode table, both quoting rules, the msiexec path and the
// whole parameter strings as the installers receive them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/updater/install/install_command_line.h"

namespace corvelle::updater {
namespace {

TEST(ForwardedArgumentsTest, DropsOnlyTheProgramPath) {
  std::vector<std::string> argv{"/opt/corvelle/corvelle", "corvelle://auth?verifier=abc", "--x"};
  EXPECT_EQ(forwardedArguments(argv),
            (std::vector<std::string>{"corvelle://auth?verifier=abc", "--x"}));
  EXPECT_TRUE(forwardedArguments(std::vector<std::string>{"corvelle"}).empty());
  EXPECT_TRUE(forwardedArguments(std::vector<std::string>{}).empty());
}

TEST(NsisQuotingTest, FollowsTheWindowsConventionWithSlashForcingQuotes) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {"plain", "plain"},
           {"", R"("")"},
           {"/x", R"("/x")"},
           {"a b", R"("a b")"},
           {"a\tb", "\"a\tb\""},
           {R"(C:\dir\)", R"(C:\dir\)"},           // no quotes: trailing backslash untouched
           {R"(C:\my dir\)", R"("C:\my dir\\")"},  // quoted: trailing backslash doubled
           {R"(say "hi")", R"("say \"hi\"")"},
           {R"(a"b)", R"(a\"b)"},
           {R"(a\"b)", R"(a\\\"b)"},  // backslash before a quote doubled, plus one
           {R"(a\\"b)", R"(a\\\\\"b)"},
           {R"(a\b)", R"(a\b)"},  // lone backslashes stay as they are
           {"corvelle://auth?verifier=A-b_9", R"("corvelle://auth?verifier=A-b_9")"},
       }) {
    EXPECT_EQ(quoteNsisArgument(c.in), c.out) << c.in;
  }
}

TEST(MsiQuotingTest, QuotesForTheLaunchArgumentsProperty) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {"plain", "plain"},
           {"", R"("""")"},
           {"/x", "/x"},
           {"a b", R"(""a b"")"},
           {R"(a"b)", R"(""a""""b"")"},
           {"-name=a b", R"(-name=""a b"")"},
           {"-a=b=c d", R"(-a=""b=c d"")"},
           {R"(-k="v")", R"(-k=""""""v"""""")"},
           {"--flag with space", R"(""--flag with space"")"},  // "-" without "=": whole argument
           {"x=y z", R"(""x=y z"")"},                          // "=" without a leading "-"
           {"a\tb", "a\tb"},                                   // only space and quote count
           {"caf\xC3\xA9 ok", "\"\"caf\xC3\xA9 ok\"\""},
           {"bad\xFF", "bad\xEF\xBF\xBD"},
           {"\xE2\x82", "\xEF\xBF\xBD"},  // a cut-short sequence is one replacement
           {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate: not text
           {"a\xC0\xAF", "a\xEF\xBF\xBD\xEF\xBF\xBD"},                // overlong "/"
       }) {
    EXPECT_EQ(quoteMsiArgument(c.in), c.out) << c.in;
  }
}

TEST(MsiexecPathTest, UsesTheSystemFolderWhenSystemRootIsUsable) {
  EXPECT_EQ(msiexecPath(std::string(R"(C:\Windows)")), R"(C:\Windows\System32\msiexec.exe)");
  EXPECT_EQ(msiexecPath(std::string()), R"(\System32\msiexec.exe)");  // set, though empty
  EXPECT_EQ(msiexecPath(std::nullopt), "msiexec.exe");
  EXPECT_EQ(msiexecPath(std::string("C:\\Win\xFF")), "msiexec.exe");
}

// What the command is formed from: the installer file, and the run's fields that reach it.
struct CommandInput {
  InstallerKind kind = InstallerKind::Nsis;
  std::string installerPath;
  InstallMode installMode = InstallMode::passive;
  std::vector<std::string> forwardedArguments;
  std::vector<std::string> installerArgs;
  std::optional<std::string> systemRoot;
};

struct CommandCase {
  std::string label;
  CommandInput input;
  std::string file;
  std::string parameters;
};

class InstallCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(InstallCommandTest, FormsFileAndParameters) {
  const CommandInput& input = GetParam().input;
  InstallerRun run;
  run.installMode = input.installMode;
  run.installerArgs = input.installerArgs;
  run.forwardedArguments = input.forwardedArguments;
  run.systemRoot = input.systemRoot;
  InstallCommand command = formInstallCommand(input.kind, input.installerPath, run);
  EXPECT_EQ(command.file, GetParam().file);
  EXPECT_EQ(command.parameters, GetParam().parameters);
}

const std::string kExe =
    R"(C:\Users\u\AppData\Local\Temp\Corvelle-1.2.0-updater-aB3xY9\Corvelle-1.2.0-installer.exe)";
const std::string kMsi = R"(C:\Temp\Corvelle-1.2.0-updater-aB3xY9\Corvelle-1.2.0-installer.msi)";
// A path with a space reaches msiexec in quotes, or msiexec would look for "C:\Users\Ann".
const std::string kMsiSpaced = R"(C:\Users\Ann Lee\AppData\Local\Temp\Corvelle 1.2.0.msi)";
const std::string kLink = "corvelle://auth?verifier=abc";

INSTANTIATE_TEST_SUITE_P(
    Commands, InstallCommandTest,
    ::testing::Values(
        CommandCase{"nsis_passive_no_arguments",
                    {InstallerKind::Nsis, kExe, InstallMode::passive, {}, {}, R"(C:\Windows)"},
                    kExe,
                    "/P /UPDATE /R /ARGS"},
        CommandCase{"nsis_passive_forwarded",
                    {InstallerKind::Nsis,
                     kExe,
                     InstallMode::passive,
                     {"/x", kLink, "plain"},
                     {},
                     std::nullopt},
                    kExe,
                    R"(/P /UPDATE /R /ARGS "/x" "corvelle://auth?verifier=abc" plain)"},
        CommandCase{"nsis_quiet_with_installer_args",
                    {InstallerKind::Nsis,
                     kExe,
                     InstallMode::quiet,
                     {"a b"},
                     {"/D=C:\\x y", "/NCRC"},
                     std::nullopt},
                    kExe,
                    R"(/S /UPDATE /R /ARGS "a b" /D=C:\x y /NCRC)"},
        CommandCase{"nsis_basic_ui_has_no_mode_or_restart_item",
                    {InstallerKind::Nsis, kExe, InstallMode::basicUi, {}, {}, std::nullopt},
                    kExe,
                    "/UPDATE /ARGS"},
        CommandCase{
            "msi_passive_no_arguments",
            {InstallerKind::Msi, kMsi, InstallMode::passive, {}, {}, R"(C:\Windows)"},
            R"(C:\Windows\System32\msiexec.exe)",
            "/i " + kMsi + R"( /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
        CommandCase{
            "msi_quiet_forwarded_and_installer_args",
            {InstallerKind::Msi,
             kMsi,
             InstallMode::quiet,
             {kLink, "a b", ""},
             {"REBOOT=R"},
             std::nullopt},
            "msiexec.exe",
            "/i " + kMsi +
                R"( /quiet /promptrestart REBOOT=R AUTOLAUNCHAPP=True LAUNCHAPPARGS="corvelle://auth?verifier=abc ""a b"" """"")"},
        CommandCase{
            "msi_basic_ui",
            {InstallerKind::Msi, kMsi, InstallMode::basicUi, {"-x=1"}, {}, std::nullopt},
            "msiexec.exe",
            "/i " + kMsi + R"( /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="-x=1")"},
        CommandCase{"msi_path_with_a_space_is_quoted",
                    {InstallerKind::Msi, kMsiSpaced, InstallMode::passive, {}, {}, std::nullopt},
                    "msiexec.exe",
                    "/i \"" + kMsiSpaced +
                        R"(" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"}),
    [](const auto& param) { return param.param.label; });

}  // namespace
}  // namespace corvelle::updater
