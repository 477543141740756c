// A component that writes what happens to it into a shared log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/shell/app.h"
#include "platform/shell/component.h"

namespace corvelle::testing {

using EventLog = std::shared_ptr<std::vector<std::string>>;

// The log is held through a shared_ptr, so components given the same log append to one vector and
// a test can read the order of events across them. The name leads back to its component.
class RecordingComponent : public shell::Component {
 public:
  RecordingComponent(std::string name, EventLog log)
      : name_(std::move(name)), log_(std::move(log)) {}

  std::string_view name() const override { return name_; }
  Status start(const shell::AppHandle&) override {
    log_->push_back("start " + name_);
    // The entry above is written before this branch, so a component that refuses to start still
    // shows its "start" line.
    if (failStart) {
      return makeError(name_ + " could not start");
    }
    return Status::success();
  }
  void windowCreated(const shell::AppHandle&,
                     const std::shared_ptr<shell::Window>& window) override {
    log_->push_back("window " + name_ + " " + window->label());
  }
  void exitNotice(const shell::AppHandle&) override { log_->push_back("exit " + name_); }

  bool failStart = false;

 private:
  std::string name_;
  EventLog log_;
};

}  // namespace corvelle::testing
