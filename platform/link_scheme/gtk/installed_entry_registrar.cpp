#include "platform/link_scheme/gtk/installed_entry_registrar.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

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

class InstalledEntrySchemeRegistrar final : public SchemeRegistrar {
 public:
  InstalledEntrySchemeRegistrar(RegistrationNames names, XdgPlacesSource places,
                                DataFoldersSource dataFolders)
      : names_(std::move(names)),
        places_(places),
        dataFolders_(std::move(dataFolders)),
        perUser_(makeXdgSchemeRegistrar(names_, std::move(places))) {}

  Status registerScheme(std::string_view scheme) override {
    auto normal = normalizedScheme(scheme);
    if (!normal) {
      return makeError("not a URL scheme: " + std::string(scheme));
    }
    auto installed = installedEntryHandles(*normal);
    if (!installed) {
      return installed.error();
    }
    if (!*installed) {
      return perUser_->registerScheme(*normal);
    }
    auto places = places_();
    if (!places) {
      return places.error();
    }
    // An entry of ours in the user's folder would stand in front of the installed one and start
    // whatever executable it names.
    const auto userEntry = userEntryFile(*places);
    auto entry = readRegistrationFile(userEntry, Owner::program);
    if (!entry) {
      return entry.error();
    }
    if (entry->has_value() && isEntryOfThisProgram(names_, **entry)) {
      if (auto status = removeRegistrationFile(userEntry); !status) {
        return status;
      }
      const auto icon = userIconFile(*places);
      auto iconText = readRegistrationFile(icon, Owner::program);
      if (iconText && iconText->has_value() && **iconText == programIconSvg()) {
        if (auto status = removeRegistrationFile(icon); !status) {
          return status;
        }
      }
    }

    const auto listPath = places->configHome / "mimeapps.list";
    auto list = readRegistrationFile(listPath, Owner::user);
    if (!list) {
      return list.error();
    }
    auto edited = withDefaultHandler(list->value_or(""), *normal, desktopFileId(names_.identifier));
    if (!edited) {
      return makeError(listPath.string() + ": " + edited.error().message);
    }
    return writeRegistrationFile(listPath, *edited, *list, Owner::user);
  }

  Result<bool> isRegistered(std::string_view scheme) override {
    auto normal = normalizedScheme(scheme);
    if (!normal) {
      return makeError("not a URL scheme: " + std::string(scheme));
    }
    auto installed = installedEntryHandles(*normal);
    if (!installed) {
      return installed.error();
    }
    if (!*installed) {
      return perUser_->isRegistered(*normal);
    }
    auto places = places_();
    if (!places) {
      return places.error();
    }
    auto entry = readRegistrationFile(userEntryFile(*places), Owner::program);
    if (!entry) {
      return entry.error();
    }
    if (entry->has_value()) {
      return false;  // the installed entry is hidden
    }
    auto list = readRegistrationFile(places->configHome / "mimeapps.list", Owner::user);
    if (!list) {
      return list.error();
    }
    return list->has_value() && isDefaultHandler(**list, *normal, desktopFileId(names_.identifier));
  }

  Status unregisterScheme(std::string_view scheme) override {
    // The default line is the program's; the installed entry is the package's.
    return perUser_->unregisterScheme(scheme);
  }

 private:
  // Whether the first entry of our name in the system's data folders (the one a desktop reads)
  // handles `scheme`.
  Result<bool> installedEntryHandles(const std::string& scheme) const {
    for (const auto& folder : dataFolders_()) {
      if (!folder.is_absolute()) {
        continue;
      }
      // Read as a file not of ours, which a distribution may have linked into place.
      auto entry = readRegistrationFile(folder / "applications" / desktopFileId(names_.identifier),
                                        Owner::user);
      if (!entry) {
        return entry.error();
      }
      if (entry->has_value()) {
        const auto schemes = desktopEntrySchemes(**entry);
        return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
      }
    }
    return false;
  }

  fs::path userEntryFile(const XdgPlaces& places) const {
    return places.dataHome / "applications" / desktopFileId(names_.identifier);
  }
  fs::path userIconFile(const XdgPlaces& places) const {
    return places.dataHome / "icons" / "hicolor" / "scalable" / "apps" /
           (names_.identifier + ".svg");
  }

  RegistrationNames names_;
  XdgPlacesSource places_;
  DataFoldersSource dataFolders_;
  std::unique_ptr<SchemeRegistrar> perUser_;
};

std::vector<fs::path> systemDataFolders() {
  const char* value = std::getenv("XDG_DATA_DIRS");
  std::string text = value != nullptr && *value != '\0' ? value : "/usr/local/share:/usr/share";
  std::vector<fs::path> folders;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(':', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    if (end > start) {
      folders.emplace_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return folders;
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
  char resolved[PATH_MAX];
  if (::realpath("/proc/self/exe", resolved) == nullptr) {
    return makeError(describe("cannot resolve", "/proc/self/exe", errno));
  }
  return XdgPlaces{std::move(*data), std::move(*config), fs::path(resolved)};
}

}  // namespace

std::unique_ptr<SchemeRegistrar> makeInstalledEntrySchemeRegistrar(RegistrationNames names,
                                                                   XdgPlacesSource places,
                                                                   DataFoldersSource dataFolders) {
  return std::make_unique<InstalledEntrySchemeRegistrar>(std::move(names), std::move(places),
                                                         std::move(dataFolders));
}

std::unique_ptr<SchemeRegistrar> makeSystemInstalledEntrySchemeRegistrar(RegistrationNames names) {
  return makeInstalledEntrySchemeRegistrar(std::move(names), systemPlaces, systemDataFolders);
}

}  // namespace corvelle::link_scheme
