# Run after project() by the mingw toolchain file: the platform's defaults prefer a DLL's import
# library to the static archive when both exist (zlib in the mingw sysroot); the Windows
# programs link static archives only, so that they need no DLL of ours beside them.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
