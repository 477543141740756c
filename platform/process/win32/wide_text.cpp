#include "platform/process/win32/wide_text.h"

#include <windows.h>

#include <utility>

#include "platform/base/utf8.h"

namespace corvelle::win32 {

// The system's own converters would do the same job; the shared one keeps a single answer to
// ill-formed text on every platform.
std::u16string asUtf16(std::wstring_view text) {
  return std::u16string(text.begin(), text.end());
}

std::wstring asWide(std::u16string_view text) {
  return std::wstring(text.begin(), text.end());
}

std::wstring toWide(std::string_view text) {
  return asWide(utf8::toUtf16(text));
}

std::string toUtf8(std::wstring_view text) {
  return utf8::fromUtf16(asUtf16(text));
}

Result<std::wstring> toWideChecked(std::string_view text) {
  auto wide = utf8::toUtf16Checked(text);
  if (!wide) {
    return makeError("the text is not valid UTF-8");
  }
  return asWide(*wide);
}

Result<std::string> toUtf8Checked(std::wstring_view text) {
  auto narrow = utf8::fromUtf16Checked(asUtf16(text));
  if (!narrow) {
    return makeError("the text is not valid UTF-16");
  }
  return std::move(*narrow);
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
  if (auto readable = toUtf8Checked(description); readable && !readable->empty()) {
    text += ": " + *readable;
  }
  return text;
}

}  // namespace corvelle::win32
