// The Windows form of the registration: the scheme's class keys in the user's own registry hive
// (HKEY_CURRENT_USER\Software\Classes), which need no administrator rights.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/base/result.h"
#include "platform/link_scheme/registration.h"

namespace corvelle::link_scheme {

// The final path of the file at `path` (links and junctions followed), as the system's final-path
// query gives it, "\\?\" prefix included. An error names the Windows error code.
Result<std::u16string> finalPathOf(const std::u16string& path);

// The final path of the running executable.
Result<std::u16string> runningExecutableFinalPath();

// Asked at every call, so that each registration names the executable as it is now. It gives the
// final path; the registrar applies the prefix rule itself.
using FinalPathSource = std::function<Result<std::u16string>()>;

std::unique_ptr<SchemeRegistrar> makeRegistrySchemeRegistrar(RegistrationNames names,
                                                             FinalPathSource executable);

}  // namespace corvelle::link_scheme
