/*
 * Makes a component that does nothing but report its name, which it owns so that the returned view
 * stays valid while the component lives.
 */
#include "src/placeholder_components.h"

namespace corvelle {
namespace {

class PendingComponent final : public shell::Component {
 public:
  explicit PendingComponent(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace

std::unique_ptr<shell::Component> makePendingComponent(std::string name) {
  return std::make_unique<PendingComponent>(std::move(name));
}

}  // namespace corvelle
