#include "platform/process/win32/wide_text.h"

#include <windows.h>

#include <utility>

#include "platform/base/utf8.h"

namespace corvelle::win32 {

// The system's own converters would do the same job; the shared one keeps a single answer to
// ill-formed text on every platform. wchar_t is UTF-16 here, so the units copy across unchanged.
Result<std::wstring> widen(std::string_view text) {
  auto wide = utf8::toUtf16Checked(text);
  if (!wide) {
    return makeError("the text is not valid UTF-8");
  }
  return std::wstring(wide->begin(), wide->end());
}

Result<std::string> narrow(std::wstring_view utf16) {
  auto text = utf8::fromUtf16Checked(std::u16string(utf16.begin(), utf16.end()));
  if (!text) {
    return makeError("the text is not valid UTF-16");
  }
  return std::move(*text);
}

std::string systemErrorText(unsigned long code) {
  std::string text = "error " + std::to_string(code);
  wchar_t buffer[512];
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  std::wstring_view description(buffer, length);
  while (!description.empty() && (description.back() == L'\n' || description.back() == L'\r' ||
                                  description.back() == L' ' || description.back() == L'.')) {
    description.remove_suffix(1);
  }
  if (auto readable = narrow(description); readable && !readable->empty()) {
    text += ": " + *readable;
  }
  return text;
}

}  // namespace corvelle::win32
