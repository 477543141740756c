// The registry texts and the executable path form the Windows registration writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/utf8.h"
#include "platform/link_scheme/windows_registration.h"

namespace corvelle::link_scheme {
namespace {

// Components of n code units, so that a path lands exactly on the limits.
std::u16string component(std::size_t n, char16_t fill = u'a') {
  return std::u16string(n, fill);
}

// For 260 the path grows from 2 to 103 to 204 units; another 101 would pass the limit, so the last
// component gets 260 - 204 - 1 = 55. The lengths used here, 258 to 261, leave it 53 to 56, so only
// the total length is under test and not the limit for a component.
std::u16string driveTo(std::size_t totalLength) {
  // "C:\" + components of 100 + "\" ..., padded by the last one to the wanted length.
  std::u16string path = u"C:";
  while (path.size() + 101 < totalLength) {
    path += u"\\" + component(100);
  }
  // The 1 taken off is the backslash in front of the last component.
  path += u"\\" + component(totalLength - path.size() - 1);
  return path;
}

// With prefixDropped false the path must come back exactly as given, which also covers a path that
// had no prefix to begin with.
struct PathCase {
  const char* name;
  std::u16string finalPath;
  bool prefixDropped;
};

// The limit of 260 applies to what is left after the prefix, so the longest path that loses it has
// 264 units with it. The emoji counts as two: driveTo(258) plus the emoji is 260 and passes,
// driveTo(259) plus the emoji is 261 and does not.
TEST(RegistrablePathTest, DropsTheVerbatimPrefixOnlyFromPlainDrivePaths) {
  const std::u16string p = u"\\\\?\\";
  const std::u16string emoji = u"\U0001F58A";  // two UTF-16 code units
  const std::vector<PathCase> cases = {
      {"ordinary install path", p + u"C:\\Program Files\\Corvelle\\corvelle.exe", true},
      {"lower-case drive", p + u"d:\\apps\\corvelle.exe", true},
      {"non-ASCII names", p + u"C:\\Users\\Zoë\\写作\\corvelle.exe", true},
      {"component starting with a space", p + u"C:\\ lead\\corvelle.exe", true},
      {"path of exactly 260", p + driveTo(260), true},
      {"path of 261", p + driveTo(261), false},
      {"260 counted in UTF-16 units", p + driveTo(258) + emoji, true},
      {"261 counted in UTF-16 units", p + driveTo(259) + emoji, false},
      {"component of 255", p + u"C:\\" + component(255), true},
      {"component of 256", p + u"C:\\" + component(256), false},
      {"no prefix at all", u"C:\\Program Files\\corvelle.exe", false},
      {"UNC share", p + u"UNC\\server\\share\\corvelle.exe", false},
      {"volume name", p + u"Volume{12345678-1234-1234-1234-123456789abc}\\corvelle.exe", false},
      {"drive without backslash", p + u"C:corvelle.exe", false},
      {"drive root only", p + u"C:\\", false},
      {"digit as drive", p + u"1:\\corvelle.exe", false},
      {"empty component", p + u"C:\\apps\\\\corvelle.exe", false},
      {"trailing backslash", p + u"C:\\apps\\", false},
      {"component ending in a dot", p + u"C:\\apps.\\corvelle.exe", false},
      {"component ending in a space", p + u"C:\\apps \\corvelle.exe", false},
      {"parent component", p + u"C:\\apps\\..\\corvelle.exe", false},
      {"control character", p + u"C:\\ap\u0001ps\\corvelle.exe", false},
      {"unit separator", p + u"C:\\ap\u001Fps\\corvelle.exe", false},
      {"delete character", p + u"C:\\ap\u007Fps\\corvelle.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = c.prefixDropped ? c.finalPath.substr(p.size()) : c.finalPath;
    EXPECT_TRUE(registrablePath(c.finalPath) == expected);
  }
}

TEST(RegistrablePathTest, KeepsThePrefixForEveryCharacterTheOrdinaryApiRefuses) {
  // The backslash is missing from the list because it separates components. A slash is part of a
  // name behind the prefix but a separator without it, so dropping the prefix would make the path
  // name a different file.
  for (char16_t c : std::u16string(u"\"*/:<>?|")) {
    const std::u16string path = u"\\\\?\\C:\\a" + std::u16string(1, c) + u"b\\corvelle.exe";
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_TRUE(registrablePath(path) == path);
  }
}

// What counts is the part before the first dot, without blanks at its end: "Aux.tar.gz" gives
// "Aux" and "LPT1 .x" gives "LPT1". That part must match a device name as a whole, so "COM10" and
// "CONSOLE" are plain.
TEST(WindowsFileNameTest, DeviceNamesAreRefusedInAnyCaseAndWithAnySuffix) {
  struct Case {
    std::u16string name;
    bool plain;
  };
  const std::vector<Case> cases = {
      {u"CON", false},     {u"con", false},    {u"con.txt", false}, {u"Aux.tar.gz", false},
      {u"nul", false},     {u"PRN", false},    {u"COM1", false},    {u"com9.log", false},
      {u"LPT1 .x", false}, {u"lpt5", false},   {u"COM0", true},     {u"LPT0", true},
      {u"COM10", true},    {u"CONSOLE", true}, {u"xcon", true},     {u"CON_", true},
      {u" CON", true},     {u"COM", true},     {u"AUX-1", true},    {u"corvelle.exe", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    EXPECT_EQ(isPlainWindowsFileName(c.name), c.plain);
    // The same verdict decides the prefix, wherever the component stands in the path.
    const std::u16string inside = u"\\\\?\\C:\\" + c.name + u"\\corvelle.exe";
    EXPECT_EQ(registrablePath(inside).starts_with(u"\\\\?\\"), !c.plain);
  }
}

TEST(Utf16FromUtf8Test, ConvertsWellFormedTextAndRefusesTheRest) {
  EXPECT_TRUE(*utf8::toUtf16Checked("C:\\apps") == u"C:\\apps");
  EXPECT_TRUE(*utf8::toUtf16Checked("Zoë 写作") == u"Zoë 写作");
  EXPECT_TRUE(*utf8::toUtf16Checked("\xF0\x9F\x96\x8A") == u"\U0001F58A");
  EXPECT_TRUE(*utf8::toUtf16Checked("") == u"");
  for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xE2\x82", "\xFF",
                          "\xF4\x90\x80\x80", "a\x80"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(utf8::toUtf16Checked(bad).ok());
  }
}

TEST(SchemeRegistryValuesTest, AreTheFourValuesInWritingOrder) {
  const std::u16string exe = u"C:\\Program Files\\Corvelle\\corvelle.exe";
  // An empty name stands for the key's default value. Windows looks for the presence of "URL
  // Protocol", so its text may be empty. The quotes in the command keep the blank in "Program
  // Files" from splitting the path, and keep the link a single argument.
  const std::vector<RegistryValue> expected = {
      {u"Software\\Classes\\corvelle", u"", u"URL:com.corvelle.app protocol"},
      {u"Software\\Classes\\corvelle", u"URL Protocol", u""},
      {u"Software\\Classes\\corvelle\\DefaultIcon", u"",
       u"C:\\Program Files\\Corvelle\\corvelle.exe,0"},
      {u"Software\\Classes\\corvelle\\shell\\open\\command", u"",
       u"\"C:\\Program Files\\Corvelle\\corvelle.exe\" \"%1\""},
  };
  // Compares the vectors as a whole, so a changed order fails as well as a changed text.
  EXPECT_TRUE(schemeRegistryValues(u"corvelle", u"com.corvelle.app", exe) == expected);
  // This path starts at the scheme, without the "Software\Classes" that the values above carry.
  EXPECT_TRUE(schemeCommandKeyPath(u"corvelle") == u"corvelle\\shell\\open\\command");
}

}  // namespace
}  // namespace corvelle::link_scheme
