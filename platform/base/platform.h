// The platform this build is for, as the build chose it (CORVELLE_PLATFORM in
// cmake/CorvellePlatform.cmake). The one place where the code asks which platform it is built
// for: portable code reads kPlatform, and switches over Platform name every platform, so that the
// compiler points out each place a new one has to answer.
#pragma once

namespace corvelle {

enum class Platform {
  gtk,    // Linux and the other free desktops: GTK 3 and WebKitGTK, POSIX system calls
  win32,  // Windows: Win32 and WebView2
};

#if defined(CORVELLE_PLATFORM_GTK)
inline constexpr Platform kPlatform = Platform::gtk;
#elif defined(CORVELLE_PLATFORM_WIN32)
inline constexpr Platform kPlatform = Platform::win32;
#else
#error "no platform named: the build defines CORVELLE_PLATFORM_GTK or CORVELLE_PLATFORM_WIN32"
#endif

}  // namespace corvelle
