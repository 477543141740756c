#include "platform/link_scheme/installed_entry_registrar.h"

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
#include "platform/link_scheme/mimeapps.h"
#include "platform/link_scheme/program_icon.h"

namespace corvelle::link_scheme {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxFileSize = 4 << 20;

std::string describe(const char* what, const fs::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// The file's content, nothing when it does not exist, an error when it cannot be read.
Result<std::optional<std::string>> readSmallFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return std::optional<std::string>();
    }
    return makeError(describe("cannot open", path, errno));
  }
  std::string content;
  char buffer[8192];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return makeError(describe("cannot read", path, error));
    }
    if (got == 0) {
      break;
    }
    content.append(buffer, static_cast<std::size_t>(got));
    if (content.size() > kMaxFileSize) {
      ::close(fd);
      return makeError(path.string() + " is too large to be a desktop file");
    }
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

Status removeIfPresent(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return makeError(describe("cannot remove", path, errno));
  }
  return Status::success();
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
    auto entry = readSmallFile(userEntry);
    if (!entry) {
      return entry.error();
    }
    if (entry->has_value() && isEntryOfThisProgram(names_, **entry)) {
      if (auto status = removeIfPresent(userEntry); !status) {
        return status;
      }
      const auto icon = userIconFile(*places);
      auto iconText = readSmallFile(icon);
      if (iconText && iconText->has_value() && **iconText == programIconSvg()) {
        if (auto status = removeIfPresent(icon); !status) {
          return status;
        }
      }
    }

    const auto listPath = places->configHome / "mimeapps.list";
    auto list = readSmallFile(listPath);
    if (!list) {
      return list.error();
    }
    auto edited = withDefaultHandler(list->value_or(""), *normal, desktopFileId(names_.identifier));
    if (!edited) {
      return makeError(listPath.string() + ": " + edited.error().message);
    }
    if (list->has_value() && **list == *edited) {
      return Status::success();
    }
    std::error_code error;
    fs::create_directories(places->configHome, error);
    if (error) {
      return makeError("cannot create " + places->configHome.string() + ": " + error.message());
    }
    return files::replaceFileAtomically(listPath, *edited);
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
    auto entry = readSmallFile(userEntryFile(*places));
    if (!entry) {
      return entry.error();
    }
    if (entry->has_value()) {
      return false;  // the installed entry is hidden
    }
    auto list = readSmallFile(places->configHome / "mimeapps.list");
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
      auto entry = readSmallFile(folder / "applications" / desktopFileId(names_.identifier));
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
