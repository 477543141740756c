#include "platform/link_scheme/win32/registry_scheme_registrar.h"

#include <windows.h>

#include <cwchar>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/utf8.h"
#include "platform/link_scheme/windows_registration.h"
#include "platform/process/win32/wide_text.h"

namespace corvelle::link_scheme {
namespace {

Error windowsError(std::string what, unsigned long code) {
  return makeError(std::move(what) + ": " + win32::systemErrorText(code));
}

class OwnedKey {
 public:
  OwnedKey() = default;
  OwnedKey(const OwnedKey&) = delete;
  OwnedKey& operator=(const OwnedKey&) = delete;
  OwnedKey(OwnedKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  ~OwnedKey() {
    if (key_ != nullptr) {
      RegCloseKey(key_);
    }
  }
  HKEY get() const { return key_; }
  HKEY* out() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// A scheme is a key name here, so only the URI scheme syntax gets through: a name with a
// backslash, or an empty one, would reach other keys (an empty scheme would make the whole
// Classes tree the one to delete).
bool isSchemeName(std::string_view scheme) {
  if (scheme.empty() || scheme.size() > 200) {
    return false;
  }
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(scheme.front())) {
    return false;
  }
  for (char c : scheme) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

Result<std::u16string> schemeText(std::string_view scheme) {
  if (!isSchemeName(scheme)) {
    return makeError("\"" + std::string(scheme) + "\" is not a link scheme name");
  }
  return utf8::toUtf16Checked(scheme);
}

Result<std::u16string> readString(HKEY key, const std::string& where) {
  DWORD size = 0;
  LSTATUS status = RegGetValueW(key, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size);
  // Another writer may lengthen the value between the two reads: ask again with the new size.
  for (int attempt = 0; attempt < 4 && status == ERROR_SUCCESS; ++attempt) {
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
    DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    status = RegGetValueW(key, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, buffer.data(), &got);
    if (status == ERROR_SUCCESS) {
      // RegGetValueW ends the text with a NUL; the text is what comes before the first one.
      return win32::asUtf16(
          std::wstring_view(buffer.data(), wcsnlen(buffer.data(), buffer.size())));
    }
    size = got;
    if (status == ERROR_MORE_DATA) {
      status = ERROR_SUCCESS;
    }
  }
  return windowsError("cannot read " + where, static_cast<unsigned long>(status));
}

class RegistrySchemeRegistrar final : public SchemeRegistrar {
 public:
  RegistrySchemeRegistrar(RegistrationNames names, FinalPathSource executable)
      : names_(std::move(names)), executable_(std::move(executable)) {}

  Status registerScheme(std::string_view scheme) override {
    auto name = schemeText(scheme);
    if (!name) {
      return name.error();
    }
    auto identifier = utf8::toUtf16Checked(names_.identifier);
    if (!identifier) {
      return identifier.error();
    }
    auto executable = executablePath();
    if (!executable) {
      return executable.error();
    }
    // The keys stay open until every value is set, and close together at the end.
    std::vector<OwnedKey> keys;
    std::u16string openPath;
    for (const auto& value : schemeRegistryValues(*name, *identifier, *executable)) {
      if (keys.empty() || value.key != openPath) {
        OwnedKey key;
        const LSTATUS created =
            RegCreateKeyExW(HKEY_CURRENT_USER, win32::asWide(value.key).c_str(), 0, nullptr, 0,
                            KEY_READ | KEY_WRITE, nullptr, key.out(), nullptr);
        if (created != ERROR_SUCCESS) {
          return windowsError("cannot create HKEY_CURRENT_USER\\" + narrowed(value.key),
                              static_cast<unsigned long>(created));
        }
        keys.push_back(std::move(key));
        openPath = value.key;
      }
      const auto data = win32::asWide(value.data);
      const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
      const LSTATUS set = RegSetValueExW(
          keys.back().get(), value.name.empty() ? nullptr : win32::asWide(value.name).c_str(), 0,
          REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes);
      if (set != ERROR_SUCCESS) {
        return windowsError("cannot set a value of HKEY_CURRENT_USER\\" + narrowed(value.key),
                            static_cast<unsigned long>(set));
      }
    }
    return Status::success();
  }

  // Through HKEY_CLASSES_ROOT, the view the shell itself resolves links with: a machine-wide
  // handler shows there too, and the user's own one takes precedence over it.
  Result<bool> isRegistered(std::string_view scheme) override {
    // A name that is no scheme names no handler: it is not registered, and no other key under the
    // classes root is read in its place.
    auto name = schemeText(scheme);
    if (!name) {
      return false;
    }
    OwnedKey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, win32::asWide(schemeCommandKeyPath(*name)).c_str(), 0,
                      KEY_READ, key.out()) != ERROR_SUCCESS) {
      return false;
    }
    auto command = readString(key.get(), "the command of " + std::string(scheme));
    if (!command) {
      return command.error();
    }
    auto executable = executablePath();
    if (!executable) {
      return executable.error();
    }
    return *command == schemeCommandLine(*executable);
  }

  Status unregisterScheme(std::string_view scheme) override {
    auto name = schemeText(scheme);
    if (!name) {
      return name.error();
    }
    const auto path = win32::asWide(schemeKeyPath(*name));
    const std::pair<HKEY, const char*> hives[] = {{HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
                                                  {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"}};
    for (const auto& [hive, hiveName] : hives) {
      {
        OwnedKey probe;
        if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ, probe.out()) != ERROR_SUCCESS) {
          continue;
        }
      }
      const LSTATUS deleted = RegDeleteTreeW(hive, path.c_str());
      if (deleted != ERROR_SUCCESS) {
        return windowsError(
            "cannot delete " + std::string(hiveName) + "\\" + narrowed(schemeKeyPath(*name)),
            static_cast<unsigned long>(deleted));
      }
    }
    return Status::success();
  }

 private:
  static std::string narrowed(std::u16string_view text) {
    return win32::toUtf8Checked(win32::asWide(text)).valueOr(std::string("?"));
  }

  Result<std::u16string> executablePath() const {
    auto final = executable_();
    if (!final) {
      return final.error();
    }
    return registrablePath(*final);
  }

  RegistrationNames names_;
  FinalPathSource executable_;
};

}  // namespace

Result<std::u16string> finalPathOf(const std::u16string& path) {
  const auto name = win32::asWide(path);
  // No access asked for: the query needs only a handle, and the executable of a running process
  // may not be open for reading by everyone. FILE_FLAG_BACKUP_SEMANTICS opens folders as well.
  OwnedHandle file(CreateFileW(name.c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    return windowsError("cannot open " + win32::toUtf8Checked(name).valueOr(std::string("?")),
                        GetLastError());
  }
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length =
        GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      return windowsError("cannot resolve the final path", GetLastError());
    }
    if (length < buffer.size()) {
      return win32::asUtf16(std::wstring_view(buffer.data(), length));
    }
    // Too small: the answer is the size needed, NUL included.
    buffer.resize(length + 1);
  }
  return makeError("cannot resolve the final path: it keeps changing length");
}

Result<std::u16string> runningExecutableFinalPath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  while (true) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return windowsError("cannot find the program's path", GetLastError());
    }
    if (length < buffer.size()) {
      return finalPathOf(win32::asUtf16(std::wstring_view(buffer.data(), length)));
    }
    if (buffer.size() >= 32768) {
      return makeError("cannot find the program's path: it is too long");
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::unique_ptr<SchemeRegistrar> makeRegistrySchemeRegistrar(RegistrationNames names,
                                                             FinalPathSource executable) {
  return std::make_unique<RegistrySchemeRegistrar>(std::move(names), std::move(executable));
}

std::unique_ptr<SchemeRegistrar> makeSystemSchemeRegistrar(RegistrationNames names) {
  return makeRegistrySchemeRegistrar(std::move(names), runningExecutableFinalPath);
}

}  // namespace corvelle::link_scheme
