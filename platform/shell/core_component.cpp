/*
 * Answers page queries by name, reading the application's configuration or the calling window and
 * changing neither. A request for "window|title" reaches WindowQueries::invoke with the operation
 * "title", which looks up a query, runs it on the caller and converts the result to JSON through
 * answer. The arguments are ignored.
 */
#include "platform/shell/core_component.h"

#include <functional>
#include <map>

#include "platform/shell/app.h"

namespace corvelle::shell {
namespace {

using nlohmann::json;

// Passes a failed query's error through unchanged; toJson runs only on a value that exists.
template <typename T, typename ToJson>
Result<json> answer(Result<T> value, ToJson toJson) {
  if (!value) {
    return value.error();
  }
  return toJson(*value);
}

// Each inner pair starts with a string, so the braces build an object: 800 by 600 gives
// {"width":800,"height":600}.
json sizeJson(PhysicalSize size) {
  return {{"width", size.width}, {"height", size.height}};
}
json positionJson(PhysicalPosition position) {
  return {{"x", position.x}, {"y", position.y}};
}
json plain(const auto& value) {
  return json(value);
}

class AppQueries final : public Component {
 public:
  std::string_view name() const override { return "app"; }
  std::optional<Result<json>> invoke(const AppHandle& app, Window&, std::string_view operation,
                                     const json&) override {
    if (operation == "name") {
      return Result<json>(app.config().package.productName);
    }
    if (operation == "version") {
      return Result<json>(app.config().package.versionText);
    }
    // An empty optional says the operation is not offered, which differs from an offered one that
    // fails with an error.
    return std::nullopt;
  }
};

class WindowQueries final : public Component {
 public:
  std::string_view name() const override { return "window"; }
  std::optional<Result<json>> invoke(const AppHandle&, Window& window, std::string_view operation,
                                     const json&) override {
    using Query = std::function<Result<json>(Window&)>;
    // Built once, on the first call, and shared by later ones. The lambdas capture nothing and
    // take the window as a parameter, so no entry holds on to a particular window.
    static const std::map<std::string_view, Query> queries = {
        {"inner_size", [](Window& w) { return answer(w.innerSize(), sizeJson); }},
        {"outer_position", [](Window& w) { return answer(w.outerPosition(), positionJson); }},
        {"is_maximized", [](Window& w) { return answer(w.isMaximized(), plain<bool>); }},
        {"is_minimized", [](Window& w) { return answer(w.isMinimized(), plain<bool>); }},
        {"is_fullscreen", [](Window& w) { return answer(w.isFullscreen(), plain<bool>); }},
        {"is_visible", [](Window& w) { return answer(w.isVisible(), plain<bool>); }},
        {"title", [](Window& w) { return answer(w.title(), plain<std::string>); }},
        {"monitors",
         [](Window& w) {
           return answer(w.availableMonitors(), [](const std::vector<Monitor>& monitors) {
             // Starting from an array makes an empty monitor list come out as [] rather than null.
             json list = json::array();
             for (const auto& monitor : monitors) {
               list.push_back({{"name", monitor.name},
                               {"position", positionJson(monitor.position)},
                               {"size", sizeJson(monitor.size)},
                               {"scaleFactor", monitor.scaleFactor}});
             }
             return list;
           });
         }},
    };
    auto found = queries.find(operation);
    if (found == queries.end()) {
      return std::nullopt;
    }
    return found->second(window);
  }
};

}  // namespace

// Each call creates new components, and the caller owns them.
std::vector<std::unique_ptr<Component>> makeCoreComponents() {
  std::vector<std::unique_ptr<Component>> components;
  components.push_back(std::make_unique<AppQueries>());
  components.push_back(std::make_unique<WindowQueries>());
  return components;
}

}  // namespace corvelle::shell
