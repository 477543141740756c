// Text at the Windows API boundary: the program keeps UTF-8, the API takes and gives UTF-16.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace corvelle::win32 {

// Fails on text that is not valid UTF-8 rather than passing replacement characters on.
Result<std::wstring> widen(std::string_view utf8);
// Fails on unpaired surrogates.
Result<std::string> narrow(std::wstring_view utf16);

// "error N: <the system's own description>", for a GetLastError or HRESULT code.
std::string systemErrorText(unsigned long code);

}  // namespace corvelle::win32
