# The win32 platform, cross-built with mingw-w64 (cmake/toolchain-mingw-w64.cmake): the program's
# window is Win32 with WebView2.

# The executable's resources (version, icon, manifest).
enable_language(RC)
# Optimised Windows builds drop every function and object nothing reaches: the program links the
# C++ runtime and several libraries statically and uses a small part of each (a third less).
add_compile_options($<$<NOT:$<CONFIG:Debug>>:-ffunction-sections> $<$<NOT:$<CONFIG:Debug>>:-fdata-sections>)
add_link_options($<$<NOT:$<CONFIG:Debug>>:-Wl,--gc-sections>)

# The Windows build links ICU statically; without this its headers declare DLL imports.
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION)

# The WebView2 SDK (scripts/fetch-webview2-sdk.sh lays it out under build/windows-deps/webview2).
set(CORVELLE_WEBVIEW2_SDK "${PROJECT_SOURCE_DIR}/build/windows-deps/webview2" CACHE PATH
  "the WebView2 SDK laid out by scripts/fetch-webview2-sdk.sh")
if(CORVELLE_BUILD_APP AND NOT EXISTS "${CORVELLE_WEBVIEW2_SDK}/include/WebView2.h")
  message(FATAL_ERROR "No WebView2 SDK in ${CORVELLE_WEBVIEW2_SDK}: run scripts/fetch-webview2-sdk.sh")
endif()
