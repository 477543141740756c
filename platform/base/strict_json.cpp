#include "platform/base/strict_json.h"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace corvelle {
namespace {

using Json = nlohmann::json;

// Builds the value as the parser reports it, the way nlohmann's own DOM builder does, and stops
// the parse at the first duplicate key or at the depth limit.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  StrictBuilder(Json& root, const StrictJsonOptions& options) : root_(root), options_(options) {}

  bool null() { return addValue(nullptr) != nullptr; }
  bool boolean(bool value) { return addValue(value) != nullptr; }
  bool number_integer(number_integer_t value) { return addValue(value) != nullptr; }
  bool number_unsigned(number_unsigned_t value) { return addValue(value) != nullptr; }
  bool number_float(number_float_t value, const string_t& /*text*/) {
    return addValue(value) != nullptr;
  }
  bool string(string_t& value) { return addValue(std::move(value)) != nullptr; }
  bool binary(binary_t& /*value*/) {
    error_ = "binary values are not JSON";
    return false;
  }

  bool start_object(std::size_t /*size*/) { return openContainer(Json::value_t::object); }
  bool start_array(std::size_t /*size*/) { return openContainer(Json::value_t::array); }
  bool end_object() { return closeContainer(); }
  bool end_array() { return closeContainer(); }

  bool key(string_t& name) {
    auto& object = *open_.back()->get_ptr<Json::object_t*>();
    auto [member, inserted] = object.try_emplace(name, nullptr);
    if (!inserted) {
      if (!options_.allowDuplicateTopLevelKeys || open_.size() != 1) {
        error_ = "duplicate key \"" + name + "\" in the object at \"" + pointerToTop() + "\"";
        return false;
      }
      member->second = nullptr;
    }
    memberNames_.back() = name;
    pendingMember_ = &member->second;
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*lastToken*/,
                   const nlohmann::detail::exception& failure) {
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest names line and column.
    std::string message = failure.what();
    if (const auto tagEnd = message.find("] ");
        !message.empty() && message.front() == '[' && tagEnd != std::string::npos) {
      message.erase(0, tagEnd + 2);
    }
    error_ = std::move(message);
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  template <typename Value>
  Json* addValue(Value&& value) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.emplace_back(std::forward<Value>(value));
      return &parent.back();
    }
    *pendingMember_ = Json(std::forward<Value>(value));
    return pendingMember_;
  }

  bool openContainer(Json::value_t type) {
    if (open_.size() >= options_.maxDepth) {
      error_ = "JSON nested deeper than " + std::to_string(options_.maxDepth) + " levels at \"" +
               pointerToTop() + "\"";
      return false;
    }
    Json* container = addValue(type);
    open_.push_back(container);
    memberNames_.emplace_back();
    return true;
  }

  bool closeContainer() {
    open_.pop_back();
    memberNames_.pop_back();
    return true;
  }

  // JSON pointer (RFC 6901) of the innermost open container.
  std::string pointerToTop() const {
    std::string pointer;
    for (std::size_t level = 0; level + 1 < open_.size(); ++level) {
      pointer.push_back('/');
      if (open_[level]->is_array()) {
        pointer += std::to_string(open_[level]->size() - 1);
        continue;
      }
      for (char c : memberNames_[level]) {
        if (c == '~') {
          pointer += "~0";
        } else if (c == '/') {
          pointer += "~1";
        } else {
          pointer.push_back(c);
        }
      }
    }
    return pointer;
  }

  Json& root_;
  const StrictJsonOptions& options_;
  std::vector<Json*> open_;               // the arrays and objects being filled, outermost first
  std::vector<std::string> memberNames_;  // per open object, the name of the member being read
  Json* pendingMember_ = nullptr;         // where the value after the latest key goes
  std::optional<std::string> error_;
};

}  // namespace

Result<nlohmann::json> parseStrictJson(std::string_view text, const StrictJsonOptions& options) {
  // JSON has no place for a NUL byte, and the library's reader takes one for the end of the
  // input: "{}\0anything" would pass as "{}".
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return makeError("JSON text holds a NUL byte at offset " + std::to_string(nul));
  }
  Json root;
  StrictBuilder builder(root, options);
  try {
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder,
                                        Json::input_format_t::json, /*strict=*/true,
                                        /*ignore_comments=*/false);
    if (!parsed) {
      return makeError(builder.error().value_or("JSON could not be read"));
    }
  } catch (const std::exception& failure) {
    return makeError(std::string("JSON could not be read: ") + failure.what());
  }
  return root;
}

Result<std::string> readJsonString(const nlohmann::json& value) {
  if (const auto* text = value.get_ptr<const Json::string_t*>()) {
    return *text;
  }
  return makeError(std::string("expected a string, found a ") + value.type_name());
}

Result<bool> readJsonBool(const nlohmann::json& value) {
  if (const auto* flag = value.get_ptr<const Json::boolean_t*>()) {
    return *flag;
  }
  return makeError(std::string("expected a boolean, found a ") + value.type_name());
}

}  // namespace corvelle
