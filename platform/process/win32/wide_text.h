// Text at the Windows API boundary: the program keeps UTF-8, the API takes and gives UTF-16 in
// wchar_t. One family for the whole program, on the shared converter of platform/base/utf8.h and
// its rule for ill-formed input: the plain forms repair (for text shown, logged or handed to the
// engine), the checked forms refuse (for names the system acts on, where a replacement character
// would name something else).
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace corvelle::win32 {

// UTF-8 to UTF-16 and back, each maximal ill-formed subpart (or unpaired surrogate) read as
// U+FFFD.
std::wstring toWide(std::string_view text);
std::string toUtf8(std::wstring_view text);

// The same, failing on text that is not valid UTF-8 (or on unpaired surrogates) rather than
// passing replacement characters on.
Result<std::wstring> toWideChecked(std::string_view text);
Result<std::string> toUtf8Checked(std::wstring_view text);

// The same UTF-16 units in the portable type and back: wchar_t is UTF-16 here.
std::u16string asUtf16(std::wstring_view text);
std::wstring asWide(std::u16string_view text);

// "error N: <the system's own description>", for a GetLastError or HRESULT code.
std::string systemErrorText(unsigned long code);

}  // namespace corvelle::win32
