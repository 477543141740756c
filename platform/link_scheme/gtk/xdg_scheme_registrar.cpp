#include "platform/link_scheme/gtk/xdg_scheme_registrar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/atomic_file.h"
#include "platform/folders/xdg_known_folders.h"
#include "platform/link_scheme/desktop_entry.h"
#include "platform/link_scheme/gtk/registration_files.h"
#include "platform/link_scheme/mimeapps.h"
#include "platform/link_scheme/program_icon.h"

namespace corvelle::link_scheme {
namespace {

namespace fs = std::filesystem;

std::string describe(const char* what, const fs::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

class XdgSchemeRegistrar final : public SchemeRegistrar {
 public:
  XdgSchemeRegistrar(RegistrationNames names, XdgPlacesSource places)
      : names_(std::move(names)), places_(std::move(places)) {}

  Status registerScheme(std::string_view scheme) override {
    auto request = prepare(scheme);
    if (!request) {
      return request.error();
    }
    const auto& [normal, places] = *request;

    // The entry and its icon first, so that the default never names an entry that is missing.
    const auto entryPath = entryFile(places);
    auto entry = readRegistrationFile(entryPath, Owner::program);
    if (!entry) {
      return entry.error();
    }
    auto schemes = entry->has_value() ? desktopEntrySchemes(**entry) : std::vector<std::string>();
    if (std::find(schemes.begin(), schemes.end(), normal) == schemes.end()) {
      schemes.push_back(normal);
    }
    if (auto status = writeEntry(places, schemes, *entry); !status) {
      return status;
    }

    const auto iconPath = iconFile(places);
    auto icon = readRegistrationFile(iconPath, Owner::program);
    if (!icon) {
      return icon.error();
    }
    if (auto status = writeRegistrationFile(iconPath, programIconSvg(), *icon, Owner::program);
        !status) {
      return status;
    }

    const auto listPath = mimeappsFile(places);
    auto list = readRegistrationFile(listPath, Owner::user);
    if (!list) {
      return list.error();
    }
    auto edited = withDefaultHandler(list->value_or(""), normal, desktopFileId(names_.identifier));
    if (!edited) {
      return makeError(listPath.string() + ": " + edited.error().message);
    }
    return writeRegistrationFile(listPath, *edited, *list, Owner::user);
  }

  Result<bool> isRegistered(std::string_view scheme) override {
    auto request = prepare(scheme);
    if (!request) {
      return request.error();
    }
    const auto& [normal, places] = *request;
    auto list = readRegistrationFile(mimeappsFile(places), Owner::user);
    if (!list) {
      return list.error();
    }
    if (!list->has_value() || !isDefaultHandler(**list, normal, desktopFileId(names_.identifier))) {
      return false;
    }
    auto entry = readRegistrationFile(entryFile(places), Owner::program);
    if (!entry) {
      return entry.error();
    }
    if (!entry->has_value()) {
      return false;
    }
    auto exec = desktopExecValue(places.executable.string());
    if (!exec) {
      return exec.error();
    }
    return desktopEntryValue(**entry, "Exec") == *exec;
  }

  Status unregisterScheme(std::string_view scheme) override {
    auto request = prepare(scheme);
    if (!request) {
      return request.error();
    }
    const auto& [normal, places] = *request;

    const auto listPath = mimeappsFile(places);
    auto list = readRegistrationFile(listPath, Owner::user);
    if (!list) {
      return list.error();
    }
    if (list->has_value()) {
      const auto edited = withoutDefaultHandler(**list, normal, desktopFileId(names_.identifier));
      if (auto status = writeRegistrationFile(listPath, edited, *list, Owner::user); !status) {
        return status;
      }
    }

    const auto entryPath = entryFile(places);
    auto entry = readRegistrationFile(entryPath, Owner::program);
    if (!entry) {
      return entry.error();
    }
    if (!entry->has_value()) {
      return removeRegistrationFile(iconFile(places));
    }
    // The entry may serve other schemes of ours; it goes only with the last of them.
    auto schemes = desktopEntrySchemes(**entry);
    schemes.erase(std::remove(schemes.begin(), schemes.end(), normal), schemes.end());
    if (!schemes.empty()) {
      return writeEntry(places, schemes, *entry);
    }
    if (auto status = removeRegistrationFile(entryPath); !status) {
      return status;
    }
    return removeRegistrationFile(iconFile(places));
  }

 private:
  struct Request {
    std::string scheme;
    XdgPlaces places;
  };

  Result<Request> prepare(std::string_view scheme) const {
    auto normal = normalizedScheme(scheme);
    if (!normal) {
      return makeError("not a URL scheme: " + std::string(scheme));
    }
    if (!isValidIdentifier(names_.identifier)) {
      return makeError("not a usable application identifier: " + names_.identifier);
    }
    auto places = places_();
    if (!places) {
      return places.error();
    }
    for (const auto* folder : {&places->dataHome, &places->configHome}) {
      if (!folder->is_absolute()) {
        return makeError("not an absolute folder: " + folder->string());
      }
    }
    return Request{std::move(*normal), std::move(*places)};
  }

  Status writeEntry(const XdgPlaces& places, const std::vector<std::string>& schemes,
                    const std::optional<std::string>& current) const {
    auto text = desktopEntryText(names_, places.executable.string(), schemes);
    if (!text) {
      return text.error();
    }
    return writeRegistrationFile(entryFile(places), *text, current, Owner::program);
  }

  fs::path entryFile(const XdgPlaces& places) const {
    return places.dataHome / "applications" / desktopFileId(names_.identifier);
  }
  fs::path iconFile(const XdgPlaces& places) const {
    return places.dataHome / "icons" / "hicolor" / "scalable" / "apps" /
           (names_.identifier + ".svg");
  }
  static fs::path mimeappsFile(const XdgPlaces& places) {
    return places.configHome / "mimeapps.list";
  }

  RegistrationNames names_;
  XdgPlacesSource places_;
};

// This process's executable with every link followed. A file replaced or deleted since the start
// no longer resolves, and then there is nothing to register.
Result<fs::path> runningExecutable() {
  char resolved[PATH_MAX];
  if (::realpath("/proc/self/exe", resolved) == nullptr) {
    return makeError(describe("cannot resolve", "/proc/self/exe", errno));
  }
  return fs::path(resolved);
}

Result<XdgPlaces> systemPlaces() {
  const XdgKnownFolders folders;
  auto data = folders.localAppData();
  if (!data) {
    return data.error();
  }
  auto config = folders.roamingAppData();
  if (!config) {
    return config.error();
  }
  auto executable = runningExecutable();
  if (!executable) {
    return executable.error();
  }
  return XdgPlaces{std::move(*data), std::move(*config), std::move(*executable)};
}

}  // namespace

std::unique_ptr<SchemeRegistrar> makeXdgSchemeRegistrar(RegistrationNames names,
                                                        XdgPlacesSource places) {
  return std::make_unique<XdgSchemeRegistrar>(std::move(names), std::move(places));
}

std::unique_ptr<SchemeRegistrar> makeSystemSchemeRegistrar(RegistrationNames names) {
  return makeXdgSchemeRegistrar(std::move(names), systemPlaces);
}

}  // namespace corvelle::link_scheme
