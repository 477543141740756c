// The store as the window shell sees it: started with the application, told about each window,
// given the exit notice, asked for its page-bridge operations. Runs on the shell's portable core
// with the toolkit-less test backend and fake windows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "platform/shell/app.h"
#include "platform/shell/app_core.h"
#include "platform/window_state/window_state_component.h"
#include "platform/window_state/window_state_file.h"
#include "tests/unit/support/fake_backend.h"
#include "tests/unit/support/fake_folders.h"
#include "tests/unit/support/fake_window.h"

namespace corvelle::window_state {
namespace {

namespace fs = std::filesystem;
using corvelle::testing::FakeWindow;
using Commands = std::vector<std::string>;

shell::WindowAttributes mainAttributes() {
  shell::WindowAttributes attributes;
  attributes.label = "main";
  return attributes;
}

class WindowStateComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart, and remove_all clears what an earlier
    // process with the same id may have left. The folder is deliberately not created here, because
    // one test ends by checking that it does not exist.
    roaming_ = fs::temp_directory_path() /
               ("window-state-component-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(roaming_);
  }
  void TearDown() override { fs::remove_all(roaming_); }

  fs::path file() const { return roaming_ / "com.corvelle.app" / ".window-state.json"; }

  // Taking a Result lets a test pass a path or an error; an error becomes an empty roaming folder
  // in the fakes. The backend gets the shared backend_, so created windows stay readable after the
  // backend itself has moved into the core.
  std::shared_ptr<shell::AppCore> makeCore(Result<fs::path> roaming) {
    auto backend = std::make_unique<corvelle::testing::FakeBackend>(backend_);
    std::vector<std::unique_ptr<shell::Component>> components;
    components.push_back(std::make_unique<WindowStateStore>());
    auto folders = std::make_shared<corvelle::testing::FakeFolders>();
    folders->roaming = roaming ? std::optional<fs::path>(*roaming) : std::nullopt;
    auto config = std::make_shared<const AppConfig>(assembleAppConfig(std::move(folders)));
    return std::make_shared<shell::AppCore>(std::move(backend), std::move(components), nullptr,
                                            std::move(config), std::vector<std::string>{});
  }

  fs::path roaming_;
  std::shared_ptr<corvelle::testing::FakeBackendState> backend_ =
      std::make_shared<corvelle::testing::FakeBackendState>();
};

TEST_F(WindowStateComponentTest, LoadsAtStartRestoresNewWindowsAndSavesAtExit) {
  const SavedWindowState saved{.width = 1024, .height = 700, .x = 200, .y = 150};
  fs::create_directories(file().parent_path());
  std::ofstream(file(), std::ios::binary) << formatWindowStateText({{"main", saved}});

  auto core = makeCore(roaming_);
  auto* store = core->handle().component<WindowStateStore>("window-state");
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(core->startComponents());
  EXPECT_EQ(store->keeper().entries().at("main"), saved);

  ASSERT_TRUE(core->createWindow(mainAttributes()));
  auto& window = *backend_->created.at(0);
  EXPECT_EQ(window.commands,
            (Commands{"setDecorations true", "setOuterPosition 200,150", "setInnerSize 1024,700",
                      "setFullscreen false", "show", "setFocus"}));

  // Still open when the loop ends: refreshed, then written.
  window.inner = {800, 500};
  auto status = core->run();
  ASSERT_TRUE(status.ok());
  auto written = readWindowStateFile(file());
  ASSERT_TRUE(written.ok()) << written.error().message;
  EXPECT_EQ(written->at("main").width, 800u);
  EXPECT_EQ(written->at("main").x, 200);
}

TEST_F(WindowStateComponentTest, WithoutTheRoamingFolderTheWindowStillOpensAndNothingIsWritten) {
  auto core = makeCore(makeError("no roaming folder"));
  ASSERT_TRUE(core->startComponents());
  ASSERT_TRUE(core->createWindow(mainAttributes()));
  EXPECT_EQ(backend_->created.at(0)->commands, (Commands{"show", "setFocus"}));
  ASSERT_TRUE(core->run().ok());
  EXPECT_FALSE(fs::exists(roaming_));
}

TEST_F(WindowStateComponentTest, AnswersItsPageBridgeOperations) {
  auto core = makeCore(roaming_);
  ASSERT_TRUE(core->startComponents());
  auto window = core->createWindow(mainAttributes());
  ASSERT_TRUE(window);
  auto* store = core->handle().component<WindowStateStore>("window-state");
  const auto app = core->handle();

  auto name = store->invoke(app, **window, "filename", nlohmann::json::object());
  ASSERT_TRUE(name && name->ok());
  EXPECT_EQ(**name, ".window-state.json");

  auto saved = store->invoke(app, **window, "save_window_state", {{"flags", 63}});
  ASSERT_TRUE(saved && saved->ok()) << saved->error().message;
  EXPECT_TRUE(fs::exists(file()));

  auto restored = store->invoke(app, **window, "restore_state", {{"label", "main"}, {"flags", 63}});
  ASSERT_TRUE(restored && restored->ok()) << restored->error().message;

  EXPECT_EQ(store->invoke(app, **window, "unknown", {}), std::nullopt);
}

}  // namespace
}  // namespace corvelle::window_state
