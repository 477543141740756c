# The one place the build names its platform. Every component's CMake file picks its backend
# folder (gtk/, posix/ or win32/) from CORVELLE_PLATFORM or CORVELLE_SYSTEM; what the platform
# itself needs (toolchain settings, libraries) is in cmake/platforms/; code asks
# platform/base/platform.h. docs/adding-a-backend.md says how a platform is added.
#   gtk    Linux and the other free desktops: GTK 3 and WebKitGTK, POSIX system calls
#   win32  Windows: Win32 and WebView2
if(WIN32)
  set(corvelle_platform_default win32)
else()
  set(corvelle_platform_default gtk)
endif()
set(CORVELLE_PLATFORM "${corvelle_platform_default}" CACHE STRING
  "the platform whose backends are built: gtk or win32")
set_property(CACHE CORVELLE_PLATFORM PROPERTY STRINGS gtk win32)
if(NOT CORVELLE_PLATFORM MATCHES "^(gtk|win32)$")
  message(FATAL_ERROR "CORVELLE_PLATFORM must be gtk or win32, got '${CORVELLE_PLATFORM}'")
endif()
if(CORVELLE_PLATFORM STREQUAL "win32" AND NOT WIN32)
  message(FATAL_ERROR "CORVELLE_PLATFORM=win32 needs a Windows toolchain (cmake/toolchain-mingw-w64.cmake)")
endif()
if(CORVELLE_PLATFORM STREQUAL "gtk" AND WIN32)
  message(FATAL_ERROR "CORVELLE_PLATFORM=gtk is not built for Windows")
endif()
# The system-call family under the toolkit: the backend folder of components that need no toolkit.
if(CORVELLE_PLATFORM STREQUAL "win32")
  set(CORVELLE_SYSTEM win32)
else()
  set(CORVELLE_SYSTEM posix)
endif()
# The code learns the platform from platform/base/platform.h, which reads this definition.
string(TOUPPER "${CORVELLE_PLATFORM}" corvelle_platform_upper)
add_compile_definitions(CORVELLE_PLATFORM_${corvelle_platform_upper}=1)
