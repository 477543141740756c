#include "platform/updater/updater_component.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "config/app_config.h"
#include "platform/base/base64.h"
#include "platform/updater/check/package_kind.h"
#include "platform/updater/install/posix/self_replace.h"
#include "tests/unit/support/fake_backend.h"
#include "tests/unit/support/fake_folders.h"
#include "tests/unit/support/fake_http.h"
#include "tests/unit/support/minisign_tool.h"

namespace corvelle::updater {
namespace {

using test::MinisignKeyPair;
using test::TempFolder;

// The published files by address; anything else cannot be reached.
struct Network : testing::FakeHttp {
  std::map<std::string, std::pair<int, std::string>> published;

  Network() {
    // The lambda reads the map when a request comes, so files published after construction are
    // found. The lookup compares the full text of href(), so a key must be spelled just as the
    // parsed address prints itself.
    answer = [this](const Url& url) {
      auto found = published.find(url.href());
      if (found == published.end()) {
        // An unpublished address gives a transport error, not a status such as 404.
        return testing::HttpAnswer{"could not connect"};
      }
      return testing::HttpAnswer{std::nullopt, found->second.first, found->second.second};
    };
  }
  // The stored lambda holds a pointer to this object, so a copy would keep answering from the map
  // of the first one.
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;
};

constexpr std::string_view kEndpoint = "https://updates.test/updates/desktop.json";
constexpr std::string_view kPackageUrl = "https://updates.test/corvelle-0.2.0";

class UpdaterComponentTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto made = MinisignKeyPair::generate(folder_.path() / "keys");
    // A failed ASSERT in SetUp keeps the test body from running, so the tests may use keys_
    // without checking the optional.
    ASSERT_TRUE(made.ok()) << made.error().message;
    keys_.emplace(std::move(*made));
    updaterSection_ = {{"endpoints", {std::string(kEndpoint)}},
                       {"pubkey", encodeBase64(keys_->publicKeyFile())},
                       {"windows", {{"installMode", "passive"}}}};
  }

  // The component started on an application with the given updater settings.
  Result<std::unique_ptr<Updater>> updaterFor(const nlohmann::json& section,
                                              Status* started = nullptr) {
    AppConfig config = assembleAppConfig(std::make_shared<testing::FakeFolders>());
    config.components["updater"] = section;
    auto component = std::make_unique<UpdaterComponent>(system());
    // The builder takes ownership below, so the plain pointer is kept first. It is used again only
    // after the build has succeeded.
    component_ = component.get();
    shell::AppBuilder builder(std::make_unique<testing::FakeBackend>(backend_));
    builder.addComponent(std::move(component));
    // The first argument is the program's own path; the other two are what an installed copy
    // should be started with again.
    auto app = builder.build(std::make_shared<const AppConfig>(std::move(config)),
                             {"corvelle", "corvelle://auth?verifier=abc", "/x"});
    if (!app) {
      // Both build() and makeUpdater() report through the returned error. The out parameter is
      // written only when build() fails, so it tells the two apart.
      if (started != nullptr) {
        *started = app.error();
      }
      return app.error();
    }
    // The application moves into the fixture before its handle is taken, so it is still there when
    // the test uses the updater.
    app_.emplace(std::move(*app));
    return component_->makeUpdater(app_->handle());
  }

  UpdaterSystem system() {
    return UpdaterSystem{
        .makeClient = network_.factory(),
        .extraCaPem = "-----BEGIN CERTIFICATE-----test",
        .programPath = [this] { return programPath_; },
        .install =
            [this](const InstallContext& context, const PendingUpdate& update,
                   std::span<const std::uint8_t> package) {
              installed_.push_back(
                  {context, update.version, std::string(package.begin(), package.end())});
              return Status::success();
            },
        .installable = installable_,
        .removeLeftovers = removeLeftovers_,
    };
  }

  // The manifest announces version while the signature covers signedFor, so a test can make the
  // two disagree. The function returns void because ASSERT_TRUE requires it.
  void publish(std::string_view version, std::string_view package, std::string_view signedFor) {
    auto signature = keys_->sign(package, "version:" + std::string(signedFor));
    ASSERT_TRUE(signature.ok()) << signature.error().message;
    // The only entry is for a single-executable copy on 64-bit Linux, so the check must arrive at
    // that same key for the running test program.
    nlohmann::json manifest = {
        {"version", version},
        {"platforms",
         {{"linux-x86_64-executable",
           {{"url", kPackageUrl}, {"signature", encodeBase64(*signature)}}}}}};
    network_.published[std::string(kEndpoint)] = {200, manifest.dump()};
    network_.published[std::string(kPackageUrl)] = {200, std::string(package)};
  }

  struct Installed {
    InstallContext context;
    std::string version;
    std::string package;
  };

  TempFolder folder_;
  std::optional<MinisignKeyPair> keys_;
  nlohmann::json updaterSection_;
  Network network_;
  Result<std::filesystem::path> programPath_ = std::filesystem::path("/opt/corvelle/corvelle");
  std::vector<Installed> installed_;
  std::function<Status(const InstallContext&)> installable_;
  std::function<void(const std::filesystem::path&)> removeLeftovers_;
  std::shared_ptr<testing::FakeBackendState> backend_ =
      std::make_shared<testing::FakeBackendState>();
  UpdaterComponent* component_ = nullptr;
  std::optional<shell::App> app_;
};

TEST_F(UpdaterComponentTest, ARunChecksDownloadsVerifiesAndInstallsWithTheProgramsFacts) {
  // The manifest says "v0.2.0" and the signature "0.2.0", so the leading v has to be gone before
  // the two are compared.
  publish("v0.2.0", "the next program", "0.2.0");
  auto updater = updaterFor(updaterSection_);
  ASSERT_TRUE(updater.ok()) << updater.error().message;

  auto found = (*updater)->checkForUpdate();
  ASSERT_TRUE(found.ok()) << found.error().message;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.2.0");
  auto package = (*updater)->downloadUpdate(**found);
  ASSERT_TRUE(package.ok()) << package.error().message;
  ASSERT_TRUE((*updater)->installUpdate(**found, *package).ok());

  EXPECT_EQ(network_.requested,
            (std::vector<std::string>{std::string(kEndpoint), std::string(kPackageUrl)}));
  // The check and the download each make their own client, and both must carry the same settings.
  ASSERT_EQ(network_.clients.size(), 2u);
  // Taken from the assembled configuration, so a new release number does not break the test.
  const std::string runningVersion =
      assembleAppConfig(std::make_shared<testing::FakeFolders>()).package.versionText;
  for (const auto& client : network_.clients) {
    EXPECT_EQ(client.userAgent, "corvelle-updater/" + runningVersion);
    EXPECT_EQ(client.extraCaPem, "-----BEGIN CERTIFICATE-----test");
    EXPECT_FALSE(client.acceptInvalidCerts);
    EXPECT_FALSE(client.acceptInvalidHostnames);
  }

  ASSERT_EQ(installed_.size(), 1u);
  const auto& [context, version, bytes] = installed_[0];
  EXPECT_EQ(version, "0.2.0");
  EXPECT_EQ(bytes, "the next program");
  EXPECT_EQ(context.program, "/opt/corvelle/corvelle");
  EXPECT_EQ(context.productName, "Corvelle");
  // The expected kind comes from the marker in the test program itself, not from a fixed text.
  EXPECT_EQ(context.packageKind, packageKindFromMarker(packageKindMarker()));
  EXPECT_EQ(context.windows.installMode, InstallMode::passive);
  // Everything the program was started with but its own path.
  EXPECT_EQ(context.forwardedArguments,
            (std::vector<std::string>{"corvelle://auth?verifier=abc", "/x"}));
  ASSERT_TRUE(context.exitCleanup);
}

// A copy that a package manager looks after neither asks for releases nor fetches one, with the
// release published all the same; the refusal names the package manager.
TEST_F(UpdaterComponentTest, ACopyThatMayNotInstallSendsNothing) {
  publish("v0.2.0", "the next program", "0.2.0");
  std::vector<std::optional<std::string>> asked;
  installable_ = [&asked](const InstallContext& context) -> Status {
    asked.push_back(context.packageKind);
    return makeError("this copy of the program is updated by the system's package manager");
  };
  auto updater = updaterFor(updaterSection_);
  ASSERT_TRUE(updater.ok()) << updater.error().message;

  auto found = (*updater)->checkForUpdate();
  ASSERT_FALSE(found.ok());
  EXPECT_NE(found.error().message.find("package manager"), std::string::npos);
  PendingUpdate release;
  release.version = "0.2.0";
  auto package = (*updater)->downloadUpdate(release);
  EXPECT_FALSE(package.ok());
  EXPECT_TRUE(network_.requested.empty());
  EXPECT_TRUE(network_.clients.empty());
  EXPECT_TRUE(installed_.empty());
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(UpdaterComponentTest, APackageSignedForAnotherVersionIsNeverInstalled) {
  publish("0.2.0", "the next program", "0.3.0");
  auto updater = updaterFor(updaterSection_);
  ASSERT_TRUE(updater.ok());
  auto found = (*updater)->checkForUpdate();
  ASSERT_TRUE(found.ok() && found->has_value());
  // The check accepts the manifest; the mismatch of 0.3.0 and 0.2.0 only shows at the download,
  // which then yields no bytes to pass to installUpdate().
  auto package = (*updater)->downloadUpdate(**found);
  ASSERT_FALSE(package.ok());
  EXPECT_EQ(package.error().message,
            "The update was signed for version 0.3.0 but the update endpoint announced version "
            "0.2.0. The endpoint response may have been tampered with to force installing a "
            "different release.");
}

TEST_F(UpdaterComponentTest, SettingsTheUpdaterRefusesStopTheStart) {
  auto insecure = updaterSection_;
  insecure["endpoints"] = {"http://updates.test/desktop.json"};
  Status started = Status::success();
  auto updater = updaterFor(insecure, &started);
  ASSERT_FALSE(updater.ok());
  // The message is read from started, so the refusal has to come from building the application and
  // not from makeUpdater().
  EXPECT_EQ(started.error().message,
            "The configured updater endpoint must use a secure protocol like `https`.");
}

TEST_F(UpdaterComponentTest, BuildingTheUpdaterFailsWithoutWhatARunNeeds) {
  // A row may break the fixture or its copy of the settings, so arrange gets both. The bare path
  // "corvelle" has an empty parent_path(), which leaves no folder to work in.
  const struct {
    const char* name;
    std::function<void(UpdaterComponentTest&, nlohmann::json&)> arrange;
    std::string error;
  } cases[] = {
      {"no endpoints", [](auto&, nlohmann::json& s) { s["endpoints"] = nlohmann::json::array(); },
       "Updater does not have any endpoints set."},
      {"program file unknown",
       [](UpdaterComponentTest& t, auto&) { t.programPath_ = makeError("no /proc"); }, "no /proc"},
      {"program file without a folder",
       [](UpdaterComponentTest& t, auto&) { t.programPath_ = std::filesystem::path("corvelle"); },
       "Failed to determine updater package extract path."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows overwrite this member of the shared fixture. Without the reset, a row placed after
    // "program file unknown" would fail with "no /proc" instead of its own error.
    programPath_ = std::filesystem::path("/opt/corvelle/corvelle");
    auto section = updaterSection_;
    c.arrange(*this, section);
    auto updater = updaterFor(section);
    ASSERT_FALSE(updater.ok());
    EXPECT_EQ(updater.error().message, c.error);
    EXPECT_TRUE(network_.requested.empty());
  }
}

TEST_F(UpdaterComponentTest, ACopyThatCannotInstallAsksForNothing) {
  publish("v0.2.0", "the next program", "0.2.0");
  std::vector<InstallContext> asked;
  installable_ = [&](const InstallContext& context) {
    asked.push_back(context);
    return Status(makeError(std::string(kPackageManagedError)));
  };
  auto updater = updaterFor(updaterSection_);
  ASSERT_TRUE(updater.ok()) << updater.error().message;
  auto found = (*updater)->checkForUpdate();
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message, kPackageManagedError);
  // Nor when a download is asked for all the same.
  PendingUpdate update;
  update.version = "0.2.0";
  update.downloadUrl = *parseUrl(kPackageUrl);
  EXPECT_FALSE((*updater)->downloadUpdate(update).ok());
  EXPECT_TRUE(network_.requested.empty());
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].program, std::filesystem::path("/opt/corvelle/corvelle"));
  EXPECT_TRUE(installed_.empty());
}

TEST_F(UpdaterComponentTest, LeftoversBesideTheProgramAreRemovedOncePerProcess) {
  std::vector<std::filesystem::path> cleaned;
  removeLeftovers_ = [&](const std::filesystem::path& program) { cleaned.push_back(program); };
  auto updater = updaterFor(updaterSection_);
  ASSERT_TRUE(updater.ok()) << updater.error().message;
  ASSERT_TRUE(component_->makeUpdater(app_->handle()).ok());
  EXPECT_EQ(cleaned, std::vector<std::filesystem::path>{"/opt/corvelle/corvelle"});
}

// The system's own installation: the program's file replaced, for a single-executable copy only.
TEST(LinuxInstallation, ReplacesOnlyASingleExecutableCopyWithAnExecutableOfThisProgram) {
  TempFolder folder;
  const auto program = folder.path() / "corvelle";
  test::writeFile(program, "old program");
  // This test's own ELF header with the marker of a single-executable build.
  std::string next(64, '\0');
  std::ifstream("/proc/self/exe", std::ios::binary).read(next.data(), 64);
  next += std::string(64, '\0') + std::string(kPackageKindPrefix) + "BIN" + '\0';
  const auto bytes = test::bytesOf(next);
  PendingUpdate update;
  update.version = "0.2.0";

  InstallContext context;
  context.program = program;
  context.packageKind = "deb";
  EXPECT_EQ(checkInstallable(context).error().message, kPackageManagedError);
  auto refused = installPackage(context, update, bytes);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, kPackageManagedError);

  context.packageKind = "executable";
  refused = installPackage(context, update, test::bytesOf("MZ an installer for Windows"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, kNotThisProgramError);
  EXPECT_EQ(test::readFile(program), "old program");

  ASSERT_TRUE(installPackage(context, update, bytes).ok());
  EXPECT_EQ(test::readFile(program), next);
}

}  // namespace
}  // namespace corvelle::updater
