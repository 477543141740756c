// A window-shell backend without a toolkit: windows are FakeWindows, the event loop runs posted
// tasks until it is told to quit.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/app.h"
#include "platform/shell/app_core.h"
#include "tests/unit/support/fake_window.h"

namespace corvelle::testing {

struct FakeBackendState {
  std::optional<std::string> failInitialize;
  std::function<void()> onInitialize;
  std::optional<std::string> failCreateWindow;
  // What the backend says once a window failed for want of the engine.
  std::optional<shell::MissingWebEngine> missingWebEngine;
  std::vector<std::shared_ptr<FakeWindow>> created;
  std::vector<shell::WindowAttributes> windowAttributes;
  std::vector<std::string> readyWindows;
  std::deque<std::function<void()>> tasks;
  // Runs inside the loop after the set-up step, e.g. to close windows.
  std::function<void(shell::AppCore&)> whileRunning;
  // Every orderly end asked of the backend ("ask" or "no question", then its status), and whether
  // the pages keep their windows when asked.
  std::vector<std::string> ends;
  bool pagesStay = false;
  bool restarted = false;
  std::filesystem::path restartProgram;
  std::vector<std::string> restartArguments;
};

class FakeBackend final : public shell::Backend {
 public:
  explicit FakeBackend(std::shared_ptr<FakeBackendState> state) : state_(std::move(state)) {}

  Status initialize(shell::AppCore& core) override {
    core_ = &core;
    if (state_->onInitialize) {
      state_->onInitialize();
    }
    if (state_->failInitialize) {
      return makeError(*state_->failInitialize);
    }
    return Status::success();
  }
  Result<std::shared_ptr<shell::Window>> createWindow(
      shell::AppCore&, const shell::WindowAttributes& attributes) override {
    if (state_->failCreateWindow) {
      return makeError(*state_->failCreateWindow);
    }
    auto window = std::make_shared<FakeWindow>(attributes.label);
    window->titleText = attributes.title;
    state_->created.push_back(window);
    state_->windowAttributes.push_back(attributes);
    return std::shared_ptr<shell::Window>(window);
  }
  void windowReady(const std::shared_ptr<shell::Window>& window) override {
    state_->readyWindows.push_back(window->label());
  }
  void post(std::function<void()> task) override { state_->tasks.push_back(std::move(task)); }
  int run(std::function<void()> ready) override {
    running_ = true;
    ready();
    if (running_ && state_->whileRunning) {
      state_->whileRunning(*core_);
    }
    while (running_ && !state_->tasks.empty()) {
      auto task = std::move(state_->tasks.front());
      state_->tasks.pop_front();
      task();
    }
    return status_;
  }
  void quit(int status) override {
    status_ = status;
    running_ = false;
  }
  void endRun(int status, bool askPages, std::function<void()> approved) override {
    state_->ends.push_back((askPages ? "ask " : "no question ") + std::to_string(status));
    if (askPages && state_->pagesStay) {
      return;
    }
    if (approved) {
      approved();
    }
    quit(status);
  }
  std::string assetOrigin() const override { return "corvelle-shell://corvelle.localhost"; }
  std::optional<shell::MissingWebEngine> missingWebEngine() const override {
    return state_->missingWebEngine;
  }
  void restartProcess(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments) override {
    state_->restarted = true;
    state_->restartProgram = program;
    state_->restartArguments = arguments;
  }

 private:
  std::shared_ptr<FakeBackendState> state_;
  shell::AppCore* core_ = nullptr;
  bool running_ = false;
  int status_ = 0;
};

}  // namespace corvelle::testing
