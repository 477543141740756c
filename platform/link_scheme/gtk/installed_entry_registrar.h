// The registration of a copy installed by a distribution package: the package installs the
// desktop entry (in one of $XDG_DATA_DIRS), and the program only makes it the user's default for
// its links. A per-user entry of the same name would hide the installed one; one that a copy of
// the program wrote for itself (an unpackaged copy run earlier) goes, any other stays.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/link_scheme/gtk/xdg_scheme_registrar.h"
#include "platform/link_scheme/registration.h"

namespace corvelle::link_scheme {

// The system's data folders in order of precedence ($XDG_DATA_DIRS, by default /usr/local/share
// and /usr/share), asked at every call.
using DataFoldersSource = std::function<std::vector<std::filesystem::path>()>;

// Without an installed entry that handles the scheme (a package half removed, a copy moved out
// of its package), the registration falls back to the per-user form of makeXdgSchemeRegistrar.
std::unique_ptr<SchemeRegistrar> makeInstalledEntrySchemeRegistrar(RegistrationNames names,
                                                                   XdgPlacesSource places,
                                                                   DataFoldersSource dataFolders);

// The same with this process's folders and executable.
std::unique_ptr<SchemeRegistrar> makeSystemInstalledEntrySchemeRegistrar(RegistrationNames names);

}  // namespace corvelle::link_scheme
