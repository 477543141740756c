#include "platform/shell/window_keys.h"

namespace corvelle::shell {

namespace {

constexpr unsigned kEscape = 0x1B;
constexpr unsigned kF3 = 0x72;
constexpr unsigned kF11 = 0x7A;

}  // namespace

std::optional<WindowKey> windowKeyOf(unsigned virtualKey, bool control, bool shift, bool alt) {
  if (alt) {
    return std::nullopt;
  }
  if (!control) {
    if (virtualKey == kF11 && !shift) {
      return WindowKey::toggleFullscreen;
    }
    if (virtualKey == kEscape && !shift) {
      return WindowKey::leaveFullscreen;
    }
    if (virtualKey == kF3) {
      return shift ? WindowKey::findPrevious : WindowKey::findNext;
    }
    return std::nullopt;
  }
  switch (virtualKey) {
    case 'W':
    case 'Q':
      return shift ? std::nullopt : std::optional(WindowKey::close);
    case 'F':
      return shift ? std::nullopt : std::optional(WindowKey::find);
    case 'G':
      return shift ? WindowKey::findPrevious : WindowKey::findNext;
    default:
      return std::nullopt;
  }
}

std::optional<WindowKey> windowKeyNamed(std::string_view name) {
  bool control = false;
  bool shift = false;
  bool alt = false;
  // Each modifier at most once, in its place: anything else is not a name the script makes.
  auto take = [&name](std::string_view prefix, bool& held) {
    if (name.substr(0, prefix.size()) == prefix && name.size() > prefix.size()) {
      held = true;
      name.remove_prefix(prefix.size());
    }
  };
  take("Ctrl+", control);
  take("Shift+", shift);
  take("Alt+", alt);
  if (name.substr(0, 5) == "Meta+") {
    return std::nullopt;  // the window has no Meta keys
  }
  unsigned key = 0;
  if (name == "F11") {
    key = kF11;
  } else if (name == "F3") {
    key = kF3;
  } else if (name == "Escape") {
    key = kEscape;
  } else if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') {
    key = static_cast<unsigned char>(name[0]);
  } else {
    return std::nullopt;
  }
  return windowKeyOf(key, control, shift, alt);
}

std::string findMatchText(int activeIndex, int matchCount) {
  if (matchCount <= 0) {
    return "No results";
  }
  const int active = activeIndex >= 1 && activeIndex <= matchCount ? activeIndex : 1;
  return std::to_string(active) + " of " + std::to_string(matchCount);
}

}  // namespace corvelle::shell
