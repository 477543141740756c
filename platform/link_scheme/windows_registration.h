// What the Windows registration writes, as plain text rules, so that the registry backend only
// creates keys and sets values. Everything here is UTF-16 because that is what the registry and
// the final-path-name query speak, and because Windows counts path and file-name limits in UTF-16
// code units: a path counted in UTF-8 bytes or in code points would cross 260 at another place.
// std::u16string has the same width on every system, so these rules run in the Linux unit tests
// exactly as they will on Windows (where wchar_t text converts to it without a copy of meaning).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvelle::link_scheme {

// Whether `name` may stand as one component of a path the ordinary Windows API accepts: not empty,
// at most 255 code units, no control character, none of " * / : < > ? \ |, not ending in a space
// or a full stop, and not a device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any case,
// with anything from the first full stop or space on left out of the comparison).
bool isPlainWindowsFileName(std::u16string_view name);

// The executable path to register, from the final path the system reports. That form starts with
// "\\?\"; the prefix goes when what follows is a drive path ("C:\" and components) that the
// ordinary API reads the same way: every component a plain file name and the path (without the
// prefix) at most 260 code units. Otherwise, e.g. for "\\?\UNC\..." or an over-long path, the
// path is kept whole, since dropping the prefix would change what it names.
std::u16string registrablePath(std::u16string_view finalPath);

// The registry texts for one scheme. `executable` is a registrablePath result.
std::u16string schemeCommandLine(std::u16string_view executable);  // "path" "%1"
std::u16string schemeDescription(std::u16string_view identifier);  // URL:<id> protocol
std::u16string schemeIconValue(std::u16string_view executable);    // path,0
std::u16string schemeKeyPath(std::u16string_view scheme);          // Software\Classes\<s>
std::u16string schemeCommandKeyPath(std::u16string_view scheme);   // <s>\shell\open\command

// One string value to set under HKEY_CURRENT_USER. An empty `name` is the key's default value.
struct RegistryValue {
  std::u16string key;
  std::u16string name;
  std::u16string data;

  bool operator==(const RegistryValue&) const = default;
};

// The values that register `scheme`, in the order they are written: the base key's description and
// "URL Protocol" marker, the icon, then the command.
std::vector<RegistryValue> schemeRegistryValues(std::u16string_view scheme,
                                                std::u16string_view identifier,
                                                std::u16string_view executable);

}  // namespace corvelle::link_scheme
