// The program file's resources read back the way Windows reads them: the version resource, the
// manifest and the icon group.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace corvelle {
namespace {

namespace fs = std::filesystem;

// The resource types by number (the RT_ names are narrow strings outside a UNICODE build).
const LPCWSTR kIconType = MAKEINTRESOURCEW(3);
const LPCWSTR kIconGroupType = MAKEINTRESOURCEW(14);
const LPCWSTR kManifestType = MAKEINTRESOURCEW(24);

// The built program, as this process sees it through Wine's Z: drive.
fs::path programFile() {
  return fs::path(L"Z:") / fs::path(CORVELLE_PROGRAM_FILE);
}

std::vector<std::uint8_t> versionBlock() {
  const std::wstring path = programFile().wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<std::uint8_t> block(size);
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
    block.clear();
  }
  return block;
}

// One node of the version resource's tree: a key and its children, as laid out in the file.
struct VersionNode {
  std::wstring key;
  std::wstring text;  // for string values
  std::vector<VersionNode> children;
};

std::size_t align4(std::size_t offset) {
  return (offset + 3) & ~std::size_t{3};
}

VersionNode readNode(const std::uint8_t* base, std::size_t offset) {
  auto word = [&](std::size_t at) {
    std::uint16_t value;
    std::memcpy(&value, base + at, 2);
    return value;
  };
  const std::size_t length = word(offset);
  const std::size_t valueLength = word(offset + 2);
  const bool isText = word(offset + 4) == 1;
  VersionNode node;
  std::size_t at = offset + 6;
  while (word(at) != 0) {
    node.key.push_back(static_cast<wchar_t>(word(at)));
    at += 2;
  }
  at = align4(at + 2);
  if (isText && valueLength > 0) {
    for (std::size_t i = 0; i + 1 < valueLength; ++i) {
      node.text.push_back(static_cast<wchar_t>(word(at + 2 * i)));
    }
  }
  at = align4(at + (isText ? 2 * valueLength : valueLength));
  while (at < offset + length) {
    node.children.push_back(readNode(base, at));
    at = align4(at + word(at));
  }
  return node;
}

TEST(ProgramResources, TheVersionResourceNamesTheProductAndVersion) {
  auto block = versionBlock();
  ASSERT_FALSE(block.empty()) << "no version resource in " << programFile().string();

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // 0.1.2.0
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00020000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00020000u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &size));
  ASSERT_EQ(size, 4u) << "exactly one language";
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 1200);

  // One string block, language neutral in UTF-16, holding exactly these values.
  const VersionNode root = readNode(block.data(), 0);
  EXPECT_EQ(root.key, L"VS_VERSION_INFO");
  std::vector<const VersionNode*> stringTables;
  for (const auto& child : root.children) {
    if (child.key == L"StringFileInfo") {
      for (const auto& table : child.children) {
        stringTables.push_back(&table);
      }
    }
  }
  ASSERT_EQ(stringTables.size(), 1u);
  EXPECT_EQ(stringTables[0]->key, L"000004b0");
  std::set<std::pair<std::wstring, std::wstring>> values;
  for (const auto& value : stringTables[0]->children) {
    values.emplace(value.key, value.text);
  }
  const std::set<std::pair<std::wstring, std::wstring>> expected = {
      {L"CompanyName", L"corvelle"}, {L"FileDescription", L"Corvelle"}, {L"FileVersion", L"0.1.2"},
      {L"ProductName", L"Corvelle"}, {L"ProductVersion", L"0.1.2"},
  };
  EXPECT_EQ(values, expected);
}

class LoadedProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(programFile().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "cannot load " << programFile().string() << ": "
                                << GetLastError();
  }
  void TearDown() override {
    if (module_ != nullptr) {
      FreeLibrary(module_);
    }
  }

  std::string resource(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = FindResourceW(module_, name, type);
    if (found == nullptr) {
      return {};
    }
    HGLOBAL loaded = LoadResource(module_, found);
    const auto* bytes = static_cast<const char*>(LockResource(loaded));
    return std::string(bytes, SizeofResource(module_, found));
  }

  HMODULE module_ = nullptr;
};

TEST_F(LoadedProgram, TheManifestAsksForCommonControlsSixAndNothingElse) {
  const std::string manifest = resource(kManifestType, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos)
      << manifest;
  // No DPI awareness (the window shell sets it in code), no elevation request.
  for (const char* absent : {"dpiAware", "dpiAwareness", "requestedExecutionLevel", "trustInfo",
                             "requestedPrivileges"}) {
    EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
  }
  int dependencies = 0;
  for (std::size_t at = manifest.find("<dependentAssembly"); at != std::string::npos;
       at = manifest.find("<dependentAssembly", at + 1)) {
    ++dependencies;
  }
  EXPECT_EQ(dependencies, 1);
}

#pragma pack(push, 2)
struct GroupIconHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
struct GroupIconEntry {
  BYTE width;
  BYTE height;
  BYTE colourCount;
  BYTE reserved;
  WORD planes;
  WORD bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(LoadedProgram, OneIconGroupOfSixPngImagesAt32BitsPerPixel) {
  std::vector<std::wstring> groups;
  EnumResourceNamesW(
      module_, kIconGroupType,
      [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR data) -> BOOL {
        reinterpret_cast<std::vector<std::wstring>*>(data)->push_back(
            IS_INTRESOURCE(name) ? std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : name);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&groups));
  ASSERT_EQ(groups.size(), 1u);

  const std::string group = resource(kIconGroupType, MAKEINTRESOURCEW(1));
  ASSERT_GE(group.size(), sizeof(GroupIconHeader));
  GroupIconHeader header;
  std::memcpy(&header, group.data(), sizeof(header));
  EXPECT_EQ(header.type, 1);
  ASSERT_EQ(group.size(), sizeof(header) + header.count * sizeof(GroupIconEntry));

  std::vector<unsigned> sizes;
  for (WORD i = 0; i < header.count; ++i) {
    GroupIconEntry entry;
    std::memcpy(&entry, group.data() + sizeof(header) + i * sizeof(entry), sizeof(entry));
    const unsigned size = entry.width == 0 ? 256 : entry.width;
    SCOPED_TRACE(size);
    sizes.push_back(size);
    EXPECT_EQ(entry.width, entry.height);
    EXPECT_EQ(entry.bitCount, 32);
    const std::string image = resource(kIconType, MAKEINTRESOURCEW(entry.id));
    ASSERT_EQ(image.size(), entry.bytes);
    ASSERT_GE(image.size(), 26u);
    ASSERT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    auto bigEndian = [&](std::size_t at) {
      const auto* b = reinterpret_cast<const unsigned char*>(image.data()) + at;
      return (unsigned{b[0]} << 24) | (unsigned{b[1]} << 16) | (unsigned{b[2]} << 8) | b[3];
    };
    EXPECT_EQ(bigEndian(16), size);
    EXPECT_EQ(bigEndian(20), size);
    // 8 bits per channel, RGBA.
    EXPECT_EQ(image[24], 8);
    EXPECT_EQ(image[25], 6);
  }
  EXPECT_EQ(sizes, (std::vector<unsigned>{16, 24, 32, 48, 64, 256}));
}

}  // namespace
}  // namespace corvelle
