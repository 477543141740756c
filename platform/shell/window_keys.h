// The keys the window acts on when the page leaves them alone, as the page's script names a
// keydown it saw go unhandled ("Ctrl+W", "Shift+F3"): modifiers in the order Ctrl, Shift, Alt,
// Meta, then the key's name as the page's key event gives it, letters in capitals.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvelle::shell {

enum class WindowKey {
  toggleFullscreen,  // F11
  leaveFullscreen,   // Escape (only in full screen; the page hears it in any case)
  close,             // Ctrl+W, Ctrl+Q
  find,              // Ctrl+F
  findNext,          // F3, Ctrl+G
  findPrevious,      // Shift+F3, Ctrl+Shift+G
};

// The window's use of a named key, or none for every other key and every malformed name.
std::optional<WindowKey> windowKeyNamed(std::string_view name);

// The same from a key as the system reports it: a Windows virtual-key code ('A'..'Z' for
// letters) and the modifiers held.
std::optional<WindowKey> windowKeyOf(unsigned virtualKey, bool control, bool shift, bool alt);

// What the find bar says for the engine's count: "N of M", or "No results" without a match. An
// active index outside 1..count (the engine has not moved to a match yet) counts as the first.
std::string findMatchText(int activeIndex, int matchCount);

}  // namespace corvelle::shell
