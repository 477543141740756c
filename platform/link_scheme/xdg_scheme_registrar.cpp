#include "platform/link_scheme/xdg_scheme_registrar.h"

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
#include "platform/link_scheme/mimeapps.h"
#include "platform/link_scheme/program_icon.h"

namespace corvelle::link_scheme {
namespace {

namespace fs = std::filesystem;

// mimeapps.list and desktop entries are a few kilobytes; anything this large is not one.
constexpr std::size_t kMaxFileSize = 4 << 20;

// The error number is passed in rather than read from errno here, since building the text may
// itself change errno.
std::string describe(const char* what, const fs::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// Whose file a registration path names: the program's own (its entry, its icon), where a link or
// anything but a regular file can only have been planted and is replaced, never followed; or the
// user's (mimeapps.list), which may be a link the user made to a file of their own.
enum class Owner { program, user };

// The file's content, nothing when it does not exist (or, for the program's own files, when
// something other than a regular file stands there), an error when it cannot be read. Nothing
// opened here may block: a FIFO or a device in the file's place is refused, not read.
Result<std::optional<std::string>> readFile(const fs::path& path, Owner owner) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (owner == Owner::program) {
    flags |= O_NOFOLLOW;
  }
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    if (errno == ENOENT || (owner == Owner::program && errno == ELOOP)) {
      return std::optional<std::string>();
    }
    return makeError(describe("cannot open", path, errno));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return makeError(describe("cannot inspect", path, error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    // A FIFO, a socket or a device in place of the program's own file is replaced by the new
    // file; a folder cannot be, and is reported.
    if (owner == Owner::program && !S_ISDIR(info.st_mode)) {
      return std::optional<std::string>();
    }
    return makeError(path.string() + " is not a regular file");
  }
  if (owner == Owner::user) {
    // A link may lead only to a file of the link's own owner: run with another user's folders
    // (root with a user's HOME), a link there must not make this program rewrite a file that
    // user could not write.
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) {
      const int error = errno;
      ::close(fd);
      return makeError(describe("cannot inspect", path, error));
    }
    if (S_ISLNK(link.st_mode) && link.st_uid != info.st_uid) {
      ::close(fd);
      return makeError(path.string() + " links to a file of another owner");
    }
  }
  std::string content;
  char buffer[8192];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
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

// Creates the missing folders of `folder` with mode 0700, as the base-directory rules ask of
// folders a program creates in the user's data and config homes.
Status createFolders(const fs::path& folder) {
  fs::path current;
  for (const auto& part : folder) {
    current /= part;
    // Walks down from the root: for "/home/u/.config" it tries "/", "/home", "/home/u" and then
    // the whole path. Folders that exist answer EEXIST and keep their mode.
    if (::mkdir(current.c_str(), 0700) == 0 || errno == EEXIST) {
      continue;
    }
    return makeError(describe("cannot create folder", current, errno));
  }
  // EEXIST is also the answer when a plain file has that name, so the final path is checked to be
  // a folder.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return makeError(folder.string() + " is not a folder");
  }
  return Status::success();
}

// Writes `content` unless the file holds it already, so that a start which changes nothing writes
// nothing.
Status writeIfChanged(const fs::path& path, std::string_view content,
                      const std::optional<std::string>& current, Owner owner) {
  if (current && *current == content) {
    return Status::success();
  }
  if (auto status = createFolders(path.parent_path()); !status) {
    return status;
  }
  return owner == Owner::program ? files::replaceFileAtomicallyNoFollow(path, content)
                                 : files::replaceFileAtomically(path, content);
}

// A file that is already gone counts as removed, so an unregistration can be repeated after a
// partial one.
Status removeFile(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return makeError(describe("cannot remove", path, errno));
  }
  return Status::success();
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
    auto entry = readFile(entryPath, Owner::program);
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
    auto icon = readFile(iconPath, Owner::program);
    if (!icon) {
      return icon.error();
    }
    if (auto status = writeIfChanged(iconPath, programIconSvg(), *icon, Owner::program); !status) {
      return status;
    }

    const auto listPath = mimeappsFile(places);
    auto list = readFile(listPath, Owner::user);
    if (!list) {
      return list.error();
    }
    auto edited = withDefaultHandler(list->value_or(""), normal, desktopFileId(names_.identifier));
    if (!edited) {
      return makeError(listPath.string() + ": " + edited.error().message);
    }
    return writeIfChanged(listPath, *edited, *list, Owner::user);
  }

  Result<bool> isRegistered(std::string_view scheme) override {
    auto request = prepare(scheme);
    if (!request) {
      return request.error();
    }
    const auto& [normal, places] = *request;
    auto list = readFile(mimeappsFile(places), Owner::user);
    if (!list) {
      return list.error();
    }
    if (!list->has_value() || !isDefaultHandler(**list, normal, desktopFileId(names_.identifier))) {
      return false;
    }
    auto entry = readFile(entryFile(places), Owner::program);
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
    auto list = readFile(listPath, Owner::user);
    if (!list) {
      return list.error();
    }
    if (list->has_value()) {
      const auto edited = withoutDefaultHandler(**list, normal, desktopFileId(names_.identifier));
      if (auto status = writeIfChanged(listPath, edited, *list, Owner::user); !status) {
        return status;
      }
    }

    const auto entryPath = entryFile(places);
    auto entry = readFile(entryPath, Owner::program);
    if (!entry) {
      return entry.error();
    }
    if (!entry->has_value()) {
      return removeFile(iconFile(places));
    }
    // The entry may serve other schemes of ours; it goes only with the last of them.
    auto schemes = desktopEntrySchemes(**entry);
    schemes.erase(std::remove(schemes.begin(), schemes.end(), normal), schemes.end());
    if (!schemes.empty()) {
      return writeEntry(places, schemes, *entry);
    }
    if (auto status = removeFile(entryPath); !status) {
      return status;
    }
    return removeFile(iconFile(places));
  }

 private:
  struct Request {
    std::string scheme;
    XdgPlaces places;
  };

  // Everything a call needs is checked here before any file is read or written, so bad input
  // leaves the disk untouched. The scheme is returned in normalized form, and callers must use
  // that one for both the list key and the comparison with the entry's schemes.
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
    // A relative folder would resolve against the working directory, and the files would land
    // wherever the program was started.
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
    return writeIfChanged(entryFile(places), *text, current, Owner::program);
  }

  // The file name is the same id that goes into mimeapps.list; if the two differed, the default
  // would name an entry that cannot be found.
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
  // realpath needs room for PATH_MAX bytes when the caller supplies the buffer.
  char resolved[PATH_MAX];
  if (::realpath("/proc/self/exe", resolved) == nullptr) {
    return makeError(describe("cannot resolve", "/proc/self/exe", errno));
  }
  return fs::path(resolved);
}

// The order of the results matters: the local folder becomes the data home, which takes the entry
// and icon, and the roaming one the config home, which holds mimeapps.list.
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
  // The function itself is passed, not its result, so a failure to find the places shows up as an
  // error of the later call rather than here.
  return makeXdgSchemeRegistrar(std::move(names), systemPlaces);
}

}  // namespace corvelle::link_scheme
