// Registering the program's link schemes with the desktop, so that the system browser hands a
// sign-in link back to this executable. Each start writes the registration again with the path
// of the executable that runs now, wherever it lies.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace corvelle::link_scheme {

class SchemeRegistrar {
 public:
  virtual ~SchemeRegistrar() = default;
  // Makes this executable the user's handler of `scheme`. A failure may leave the registration
  // part-way written; the next start writes it again.
  virtual Status registerScheme(std::string_view scheme) = 0;
  // Whether the user's handler of `scheme` is this executable, started the way registerScheme
  // sets it up.
  virtual Result<bool> isRegistered(std::string_view scheme) = 0;
  // Removes the registration of `scheme` made for this program.
  virtual Status unregisterScheme(std::string_view scheme) = 0;
};

struct RegistrationNames {
  std::string identifier;   // reverse-domain application identifier, e.g. "com.corvelle.app"
  std::string productName;  // shown by the desktop, e.g. "Corvelle"
};

// The per-user registration of this system (a desktop entry and mimeapps.list on Linux).
std::unique_ptr<SchemeRegistrar> makeSystemSchemeRegistrar(RegistrationNames names);

}  // namespace corvelle::link_scheme
