/*
 * Unpacks a zip held in memory into a folder and then chooses an installer among the files at its
 * top level. unpackZip opens the archive, checks the entry count, and takes the entries in archive
 * order: name first, then type, then folders, then data. One byte budget runs through all the
 * copies. The first failure ends the run, and cleaning up is left to the owner of the folder.
 * pickInstaller works only on what is on disk, so it has to run after a successful unpack.
 */
#include "platform/updater/install/install_zip.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <memory>
#include <system_error>

#include "platform/updater/install/install_fs.h"

namespace corvelle::updater {
namespace {

// File-type bits of a Unix mode, as archivers store them in the high half of the external
// attributes. Spelled out because the Windows build has no S_IFLNK.
constexpr std::uint32_t kTypeMask = 0xF000;
constexpr std::uint32_t kTypeRegular = 0x8000;
constexpr std::uint32_t kTypeFolder = 0x4000;

struct ArchiveCloser {
  // Discarding closes the archive without writing any changes back.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

Error archiveError(const std::string& what, zip_error_t* error) {
  return makeError(what + ": " + zip_error_strerror(error));
}

// The zero passed to zip_source_buffer_create leaves the bytes owned by the caller. They are not
// copied, so they must outlive the returned Archive.
Result<Archive> openArchive(std::span<const std::uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    // The message is copied out before zip_error_fini releases what the error holds.
    Error result = archiveError("cannot read archive", &error);
    zip_error_fini(&error);
    return result;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    // A successful open hands the source to the archive; after a failed one it still belongs to
    // this function and has to be freed here.
    zip_source_free(source);
    Error result = archiveError("cannot open archive", &error);
    zip_error_fini(&error);
    return result;
  }
  zip_error_fini(&error);
  return Archive(archive);
}

Error entryError(const char* what, std::string_view name) {
  return makeError(std::string(what) + ": " + std::string(name));
}

// Entries from Unix archivers carry their file type; anything but a plain file or a folder
// (a link above all, which could point a later entry outside the folder) is refused.
Status checkEntryType(zip_t* archive, zip_uint64_t index, std::string_view name) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
    return archiveError("cannot read archive entry " + std::string(name), zip_get_error(archive));
  }
  if (system != ZIP_OPSYS_UNIX)
    return Status::success();
  // The mode sits in the upper 16 bits. A symbolic link with attributes 0xA1FF0000 gives 0xA1FF,
  // masked to 0xA000, and is refused; a plain file with 0x81A40000 gives 0x8000 and passes. Zero
  // means that no type was recorded.
  std::uint32_t type = (attributes >> 16) & kTypeMask;
  if (type == 0 || type == kTypeRegular || type == kTypeFolder)
    return Status::success();
  return entryError("archive entry is a link or special file", name);
}

// Creates each folder on the way to an entry. Only this unpacking writes into the update folder,
// so what is already there is a folder made here; anything else (a file of that name) fails.
Status makeFolders(const std::filesystem::path& root, std::span<const std::string> components) {
  std::filesystem::path path = root;
  for (const std::string& component : components) {
    Result<std::filesystem::path> name = pathFromUtf8(component);
    if (!name)
      return name.error();
    path /= *name;
    std::error_code error;
    // symlink_status does not follow links, so a link to a folder is not taken for a folder. A
    // missing path is the normal case and leads to creation below, which is why `error` is not
    // examined.
    std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::directory)
      continue;
    if (Status made = makePrivateFolder(path); !made)
      return made;
  }
  return Status::success();
}

// Streams one entry into a new file through a fixed buffer, so memory use does not grow with the
// entry. `budget` is the caller's running remainder and is lowered as bytes arrive.
Status copyEntry(zip_t* archive, zip_uint64_t index, const std::filesystem::path& target,
                 std::uint64_t& budget) {
  Entry entry(zip_fopen_index(archive, index, 0));
  if (!entry)
    return archiveError("cannot open archive entry " + target.filename().string(),
                        zip_get_error(archive));
  Result<NewFile> file = NewFile::create(target);
  if (!file)
    return file.error();
  std::array<std::uint8_t, 64 * 1024> buffer{};
  for (;;) {
    zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (got < 0)
      return archiveError("cannot unpack " + target.filename().string(),
                          zip_file_get_error(entry.get()));
    if (got == 0)
      break;
    // Counted as unpacked, not as declared: a forged size in the header does not lift the cap.
    if (static_cast<std::uint64_t>(got) > budget)
      return makeError("archive unpacks to more than the size limit");
    // The comparison above keeps this unsigned subtraction from wrapping. With 100000 bytes left,
    // a read of 65536 leaves 34464; a next read of 40000 then fails before it is written.
    budget -= static_cast<std::uint64_t>(got);
    if (Status wrote = file->write(std::span(buffer.data(), static_cast<std::size_t>(got))); !wrote)
      return wrote;
  }
  // The result of closing is passed on, so a failure at that point fails the entry too.
  return file->close();
}

// Folding goes upward, which affects sorting: '_' (0x5F) comes after 'A' to 'Z' but would come
// before 'a' (0x61). Bytes outside a-z stay as they are.
std::string foldAscii(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

// Windows drops a trailing dot or space from a name and opens a device for CON, NUL, COM1 and the
// like (with any extension); such a name would not land where it says.
bool isPortableComponent(std::string_view component) {
  // back() needs a non-empty component, which parseEntryName has checked before calling.
  if (component.back() == '.' || component.back() == ' ')
    return false;
  // Only the part before the first dot counts: "con.tar.gz" gives "CON", and "nul .txt" gives "NUL
  // " and then "NUL" once the space is dropped.
  std::string base = foldAscii(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == ' ')
    base.pop_back();
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (base == device)
      return false;
  }
  // Exactly one digit must follow, so "com1.log" is refused while "com10" and "com" pass.
  bool numbered = base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
                  base[3] >= '0' && base[3] <= '9';
  return !numbered;
}

}  // namespace

// "bin/app.exe" yields "bin" and "app.exe"; "bin/" yields "bin" with isFolder set. A successful
// result holds at least one component.
Result<EntryPath> parseEntryName(std::string_view name) {
  if (name.empty())
    return makeError("archive entry without a name");
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F ||
        std::string_view("\\:<>\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return entryError("unsafe archive entry name", name);
  }
  if (name.front() == '/')
    return entryError("archive entry with an absolute path", name);
  EntryPath path;
  if (name.back() == '/') {
    path.isFolder = true;
    // Only one slash is dropped, so "a//" becomes "a/" and its empty second component is refused
    // below. A lone "/" has already failed as absolute.
    name.remove_suffix(1);
  }
  for (;;) {
    std::size_t slash = name.find('/');
    std::string_view component = name.substr(0, slash);
    if (component.empty() || component == "." || component == "..") {
      return entryError("archive entry outside the update folder", name);
    }
    if (!isPortableComponent(component))
      return entryError("archive entry name Windows would change or read as a device", name);
    path.components.emplace_back(component);
    if (slash == std::string_view::npos)
      break;
    name.remove_prefix(slash + 1);
  }
  return path;
}

Status unpackZip(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder,
                 const UnpackLimits& limits) {
  Result<Archive> opened = openArchive(bytes);
  if (!opened)
    return opened.error();
  zip_t* archive = opened->get();
  zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0)
    return makeError("cannot list archive");
  if (static_cast<std::uint64_t>(count) > limits.maxEntries)
    return makeError("archive holds too many entries");

  // Declared outside the loop so that the entries share one allowance instead of getting one each.
  std::uint64_t budget = limits.maxTotalBytes;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    const char* rawName = zip_get_name(archive, index, 0);
    if (rawName == nullptr)
      return archiveError("cannot read archive entry name", zip_get_error(archive));
    Result<EntryPath> path = parseEntryName(rawName);
    if (!path)
      return path.error();
    if (Status type = checkEntryType(archive, index, rawName); !type)
      return type;

    std::span<const std::string> components = path->components;
    if (path->isFolder) {
      if (Status made = makeFolders(folder, components); !made)
        return made;
      continue;
    }
    // The last component is the file itself. The subtraction cannot wrap because parseEntryName
    // returns at least one component, and a top-level file gives an empty span that creates
    // nothing.
    if (Status made = makeFolders(folder, components.first(components.size() - 1)); !made)
      return made;
    std::filesystem::path target = folder;
    for (const std::string& component : components) {
      Result<std::filesystem::path> name = pathFromUtf8(component);
      if (!name)
        return name.error();
      target /= *name;
    }
    if (Status copied = copyEntry(archive, index, target, budget); !copied)
      return copied;
  }
  return Status::success();
}

Result<InstallerFile> pickInstaller(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::filesystem::directory_entry> entries;
  // A failed step can also end the iteration, so `error` is tested after the loop to tell a broken
  // listing from a finished one.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    entries.push_back(*it);
  }
  if (error)
    return makeError("cannot list " + folder.string() + ": " + error.message());

  // "app.msi" sorts before "Setup.exe" here, although by plain bytes 'S' (0x53) precedes 'a'
  // (0x61). The final byte comparison settles names that differ only in case, such as "App.exe"
  // and "app.exe".
  std::sort(entries.begin(), entries.end(), [](const auto& left, const auto& right) {
    std::string leftName = left.path().filename().string();
    std::string rightName = right.path().filename().string();
    std::string leftFolded = foldAscii(leftName);
    std::string rightFolded = foldAscii(rightName);
    if (leftFolded != rightFolded)
      return leftFolded < rightFolded;
    return leftName < rightName;
  });
  for (const auto& entry : entries) {
    std::string extension = entry.path().extension().string();
    if (extension != ".exe" && extension != ".msi")
      continue;
    // is_regular_file follows links, so links need their own test. A folder named "x.exe" is
    // passed over as well, and the search goes on.
    if (!entry.is_regular_file(error) || entry.is_symlink(error))
      continue;
    return InstallerFile{entry.path(),
                         extension == ".exe" ? InstallerKind::Nsis : InstallerKind::Msi};
  }
  return makeError(kInstallerNotInArchive);
}

}  // namespace corvelle::updater
