# Cross-compiling for Windows x86-64 with Debian's mingw-w64 (GCC, posix thread model so that
# std::thread and std::mutex work). Programs link libgcc, libstdc++ and winpthreads statically and
# need only the system's own DLLs.
#
# Libraries are looked up in the mingw sysroot and in the Windows dependency cache that
# scripts/build-windows-deps.sh fills (build/windows-deps/prefix, or $CORVELLE_WINDOWS_DEPS).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)
set(CMAKE_AR ${mingw_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingw_triple}-ranlib CACHE FILEPATH "")

if(DEFINED ENV{CORVELLE_WINDOWS_DEPS})
  set(CORVELLE_WINDOWS_DEPS "$ENV{CORVELLE_WINDOWS_DEPS}")
else()
  get_filename_component(CORVELLE_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix"
                         ABSOLUTE)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple} "${CORVELLE_WINDOWS_DEPS}")
# Build-time tools (brotli, node, python, minisign) are the host's; libraries and headers never are.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the dependency cache, whose .pc files list every static dependency
# (build-windows-deps.sh copies the sysroot's ones there too).
set(ENV{PKG_CONFIG_LIBDIR} "${CORVELLE_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# CTest runs the test programs through Wine (only targets built here; host-side drivers such as
# cmake -P scripts or node run directly).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh")
set(CMAKE_PROJECT_INCLUDE "${CMAKE_CURRENT_LIST_DIR}/windows-static-libraries.cmake")
