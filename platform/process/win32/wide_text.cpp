/*
 * Converts between UTF-8 and UTF-16 and turns system error codes into text. Both converters call
 * the API twice, first to measure and then to fill a string of exactly that size. systemErrorText
 * builds on narrow, so its result is UTF-8 too.
 */
#include "platform/process/win32/wide_text.h"

#include <windows.h>

#include <climits>

namespace corvelle::win32 {

Result<std::wstring> widen(std::string_view utf8) {
  // The API reports a length of zero as an error, so empty text is answered here.
  if (utf8.empty()) {
    return std::wstring();
  }
  // The API takes its length as an int; this check keeps the cast below from overflowing.
  if (utf8.size() > INT_MAX) {
    return makeError("the text is too long for the system");
  }
  const int length = static_cast<int>(utf8.size());
  // The explicit length lets the view go without a terminator, and none is counted: the two bytes
  // of "é" need one wide character. With the strict flag, invalid input gives 0.
  const int needed =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
  if (needed <= 0) {
    return makeError("the text is not valid UTF-8");
  }
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), needed);
  return wide;
}

Result<std::string> narrow(std::wstring_view utf16) {
  if (utf16.empty()) {
    return std::string();
  }
  if (utf16.size() > INT_MAX) {
    return makeError("the text is too long for the system");
  }
  const int length = static_cast<int>(utf16.size());
  const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), length,
                                         nullptr, 0, nullptr, nullptr);
  if (needed <= 0) {
    return makeError("the text is not valid UTF-16");
  }
  std::string text(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), length, text.data(), needed,
                      nullptr, nullptr);
  return text;
}

// When the system has no description, length is 0 and the text stays at "error N".
std::string systemErrorText(unsigned long code) {
  std::string text = "error " + std::to_string(code);
  wchar_t buffer[512];
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  std::wstring_view description(buffer, length);
  // System messages end in a full stop and a line break, so "Access is denied.\r\n" for code 5
  // becomes "error 5: Access is denied".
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
