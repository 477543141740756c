// A window held in memory for tests: every query and command can be made to fail, every call is
// logged in order, and commands can emit their window event at once, the way a real window
// system may while a command is still running.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/url.h"
#include "platform/shell/window.h"

namespace corvelle::testing {

class FakeWindow : public shell::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  // The window's current state, as its queries report it.
  shell::PhysicalSize inner{1280, 840};
  shell::PhysicalPosition position{100, 60};
  bool maximized = false;
  bool minimized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  // False plays a windowing system that keeps the window's place from the program (Wayland).
  bool placeKnown = true;
  // A window that takes its size at once (takesSizeAtOnce), and the size it takes in place of any
  // that setInnerSize asks for (a minimum, a smaller screen), if any.
  bool sizeAtOnce = false;
  std::optional<shell::PhysicalSize> imposedSize;
  std::vector<shell::Monitor> monitors{{"primary", {0, 0}, {1920, 1080}, 1.0}};
  std::string titleText = "Corvelle";
  std::string url = "corvelle-shell://corvelle.localhost/index.html";

  // Names of queries ("isMaximized", "innerSize", ...) and commands ("setInnerSize", ...) that
  // fail.
  std::set<std::string> failing;
  // Commands in order, with their arguments, e.g. "setOuterPosition 10,20". A failing command is
  // logged too: it was attempted.
  std::vector<std::string> commands;
  // Queries in order, by name.
  mutable std::vector<std::string> queries;
  // When set, setOuterPosition and setInnerSize emit their moved and resized events before they
  // return, and maximize emits both.
  bool synchronousEvents = false;
  // Runs inside every command, after it is logged.
  std::function<void(const std::string& command)> onCommand;

  void emit(const shell::WindowEvent& event) {
    for (const auto& listener : listeners_) {
      listener(event);
    }
  }
  std::size_t listenerCount() const { return listeners_.size(); }

  const std::string& label() const override { return label_; }

  Result<shell::PhysicalSize> innerSize() const override { return query("innerSize", inner); }
  Result<shell::PhysicalSize> outerSize() const override {
    return query("outerSize", shell::PhysicalSize{inner.width + 16, inner.height + 40});
  }
  Result<shell::PhysicalPosition> outerPosition() const override {
    return query("outerPosition", position);
  }
  Result<bool> isMaximized() const override { return query("isMaximized", maximized); }
  bool positionIsKnown() const override { return placeKnown; }
  bool takesSizeAtOnce() const override { return sizeAtOnce; }
  Result<bool> isMinimized() const override { return query("isMinimized", minimized); }
  Result<bool> isVisible() const override { return query("isVisible", visible); }
  Result<bool> isDecorated() const override { return query("isDecorated", decorated); }
  Result<bool> isFullscreen() const override { return query("isFullscreen", fullscreen); }
  Result<double> scaleFactor() const override { return query("scaleFactor", 1.0); }
  Result<std::string> title() const override { return query("title", titleText); }
  Result<std::vector<shell::Monitor>> availableMonitors() const override {
    return query("availableMonitors", monitors);
  }

  Status setOuterPosition(shell::PhysicalPosition to) override {
    return command("setOuterPosition", std::to_string(to.x) + "," + std::to_string(to.y), [&] {
      position = to;
      if (synchronousEvents) {
        emit({shell::WindowEventKind::moved, position, {}});
      }
    });
  }
  Status setInnerSize(shell::PhysicalSize to) override {
    return command("setInnerSize", std::to_string(to.width) + "," + std::to_string(to.height), [&] {
      inner = imposedSize.value_or(to);
      if (synchronousEvents) {
        emit({shell::WindowEventKind::resized, {}, inner});
      }
    });
  }
  Status setDecorations(bool on) override {
    return command("setDecorations", on ? "true" : "false", [&] { decorated = on; });
  }
  Status maximize() override {
    return command("maximize", "", [&] {
      maximized = true;
      if (synchronousEvents) {
        emit({shell::WindowEventKind::moved, {-8, -8}, {}});
        emit({shell::WindowEventKind::resized, {}, {1920, 1040}});
      }
    });
  }
  Status setFullscreen(bool on) override {
    return command("setFullscreen", on ? "true" : "false", [&] { fullscreen = on; });
  }
  Status show() override {
    return command("show", "", [&] { visible = true; });
  }
  Status setFocus() override {
    return command("setFocus", "", [] {});
  }
  Status unminimize() override {
    return command("unminimize", "", [&] { minimized = false; });
  }

  Result<std::string> currentUrl() const override { return query("currentUrl", url); }
  Status navigate(const Url& target) override {
    return command("navigate", target.href(), [&] { url = target.href(); });
  }

  void addEventListener(shell::WindowEventListener listener) override {
    listeners_.push_back(std::move(listener));
  }

 private:
  template <typename T>
  Result<T> query(const std::string& name, T value) const {
    queries.push_back(name);
    if (failing.contains(name)) {
      return makeError(name + " failed");
    }
    return value;
  }

  template <typename Apply>
  Status command(const std::string& name, const std::string& arguments, Apply apply) {
    const std::string logged = arguments.empty() ? name : name + " " + arguments;
    commands.push_back(logged);
    if (onCommand) {
      onCommand(logged);
    }
    if (failing.contains(name)) {
      return makeError(name + " failed");
    }
    apply();
    return Status::success();
  }

  std::string label_;
  std::vector<shell::WindowEventListener> listeners_;
};

}  // namespace corvelle::testing
