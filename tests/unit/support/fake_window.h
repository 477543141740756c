// An in-memory window for tests: every query answers from its fields, every command changes
// them, and any query or command can be made to fail by name.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/base/url.h"
#include "platform/shell/window.h"

namespace corvelle::testing {

class FakeWindow : public shell::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  std::string title_;
  shell::PhysicalSize innerSize_{1280, 840};
  shell::PhysicalPosition position_{0, 0};
  bool maximized_ = false;
  bool minimized_ = false;
  bool visible_ = true;
  bool decorated_ = true;
  bool fullscreen_ = false;
  std::vector<shell::Monitor> monitors_{{"fake", {0, 0}, {1920, 1080}, 1.0}};
  std::string url_;
  std::set<std::string> failing;      // names of operations that fail
  std::vector<std::string> commands;  // every command in the order it was given
  std::vector<shell::WindowEventListener> listeners;

  void fire(const shell::WindowEvent& event) {
    auto snapshot = listeners;
    for (auto& listener : snapshot) {
      listener(event);
    }
  }

  const std::string& label() const override { return label_; }
  Result<shell::PhysicalSize> innerSize() const override { return query("innerSize", innerSize_); }
  Result<shell::PhysicalSize> outerSize() const override { return query("outerSize", innerSize_); }
  Result<shell::PhysicalPosition> outerPosition() const override {
    return query("outerPosition", position_);
  }
  Result<bool> isMaximized() const override { return query("isMaximized", maximized_); }
  Result<bool> isMinimized() const override { return query("isMinimized", minimized_); }
  Result<bool> isVisible() const override { return query("isVisible", visible_); }
  Result<bool> isDecorated() const override { return query("isDecorated", decorated_); }
  Result<bool> isFullscreen() const override { return query("isFullscreen", fullscreen_); }
  Result<double> scaleFactor() const override { return query("scaleFactor", 1.0); }
  Result<std::string> title() const override { return query("title", title_); }
  Result<std::vector<shell::Monitor>> availableMonitors() const override {
    return query("availableMonitors", monitors_);
  }

  Status setOuterPosition(shell::PhysicalPosition position) override {
    return command("setOuterPosition", [&] { position_ = position; });
  }
  Status setInnerSize(shell::PhysicalSize size) override {
    return command("setInnerSize", [&] { innerSize_ = size; });
  }
  Status setDecorations(bool decorated) override {
    return command("setDecorations", [&] { decorated_ = decorated; });
  }
  Status maximize() override {
    return command("maximize", [&] { maximized_ = true; });
  }
  Status setFullscreen(bool fullscreen) override {
    return command("setFullscreen", [&] { fullscreen_ = fullscreen; });
  }
  Status show() override {
    return command("show", [&] { visible_ = true; });
  }
  Status setFocus() override {
    return command("setFocus", [] {});
  }
  Status unminimize() override {
    return command("unminimize", [&] { minimized_ = false; });
  }
  Result<std::string> currentUrl() const override { return query("currentUrl", url_); }
  Status navigate(const Url& url) override {
    return command("navigate " + url.href(), [&] { url_ = url.href(); });
  }
  void addEventListener(shell::WindowEventListener listener) override {
    listeners.push_back(std::move(listener));
  }

 private:
  template <typename T>
  Result<T> query(const std::string& name, T value) const {
    if (failing.contains(name)) {
      return makeError(name + " failed");
    }
    return value;
  }

  template <typename Apply>
  Status command(const std::string& name, Apply apply) {
    commands.push_back(name);
    const std::string key = name.substr(0, name.find(' '));
    if (failing.contains(key)) {
      return makeError(key + " failed");
    }
    apply();
    return Status::success();
  }

  std::string label_;
};

}  // namespace corvelle::testing
