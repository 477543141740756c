// The XDG form of the registration: a desktop entry in $XDG_DATA_HOME/applications, the icon in
// the hicolor theme there, and the scheme's default in $XDG_CONFIG_HOME/mimeapps.list. Nothing is
// run to do it (no xdg-mime, no database update): GIO reads these files directly.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/base/result.h"
#include "platform/link_scheme/registration.h"

namespace corvelle::link_scheme {

struct XdgPlaces {
  std::filesystem::path dataHome;    // $XDG_DATA_HOME
  std::filesystem::path configHome;  // $XDG_CONFIG_HOME
  std::filesystem::path executable;  // the resolved path the entry starts
};

// Asked at every call, so that each registration names the executable as it is now.
using XdgPlacesSource = std::function<Result<XdgPlaces>()>;

std::unique_ptr<SchemeRegistrar> makeXdgSchemeRegistrar(RegistrationNames names,
                                                        XdgPlacesSource places);

}  // namespace corvelle::link_scheme
