#!/usr/bin/env bash
# Builds the third-party libraries of the Windows build that Debian does not package for mingw,
# from Debian's own sources, statically with cmake/toolchain-mingw-w64.cmake:
#   brotli, libzip (on mingw zlib), libsodium for release signatures, ICU's common
#   library with a one-item data package, GoogleTest (from /usr/src/googletest), and nlohmann-json's
#   headers copied from the host's package.
# Everything lands in build/windows-deps/prefix; a library already built (its stamp file exists)
# is skipped on a rerun. Needs scripts/install-windows-deps.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
deps=$root/build/windows-deps
src=$deps/src
prefix=${CORVELLE_WINDOWS_DEPS:-$deps/prefix}
stamps=$deps/stamps
toolchain=$root/cmake/toolchain-mingw-w64.cmake
jobs=${JOBS:-$(nproc)}
export CORVELLE_WINDOWS_DEPS=$prefix
mkdir -p "$src" "$prefix/lib/pkgconfig" "$prefix/include" "$stamps"

for tool in x86_64-w64-mingw32-g++-posix apt-get dpkg-source icupkg genccode cmake ninja autoreconf make; do
  command -v "$tool" >/dev/null || { echo "build-windows-deps: $tool is missing" >&2; exit 1; }
done

run() { nice -n 10 "$@"; }
built() { [ -f "$stamps/$1" ]; }
mark() { touch "$stamps/$1"; echo "build-windows-deps: $1 built"; }

# A static-only prefix: a .pc file's private dependencies are every user's dependencies.
flatten_pc() {
  local file=$1
  awk '
    /^Libs\.private:/ { sub(/^Libs\.private:[ \t]*/, ""); privlibs = privlibs " " $0; next }
    /^Requires\.private:/ { sub(/^Requires\.private:[ \t]*/, ""); privreq = privreq " " $0; next }
    { lines[++n] = $0 }
    END {
      for (i = 1; i <= n; i++) {
        line = lines[i]
        if (line ~ /^Libs:/) line = line privlibs
        if (line ~ /^Requires:/) { line = line privreq; had_req = 1 }
        print line
      }
      if (!had_req && privreq != "") print "Requires:" privreq
    }' "$file" >"$file.tmp"
  mv "$file.tmp" "$file"
}

# Debian's source of a package, unpacked once under build/windows-deps/src.
fetch_source() {
  local package=$1
  local dir
  dir=$(find "$src" -maxdepth 1 -type d -name "$package-*" | head -n 1)
  if [ -z "$dir" ]; then
    (cd "$src" && apt-get source -q -t bookworm "$package" >"$src/$package.log" 2>&1) || {
      cat "$src/$package.log" >&2
      echo "build-windows-deps: apt-get source $package failed" >&2
      exit 1
    }
    dir=$(find "$src" -maxdepth 1 -type d -name "$package-*" | head -n 1)
  fi
  [ -n "$dir" ] || { echo "build-windows-deps: no source tree for $package" >&2; exit 1; }
  echo "$dir"
}

cmake_build() {
  local name=$1 source=$2
  shift 2
  run cmake -S "$source" -B "$deps/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$deps/$name.log"
  run cmake --build "$deps/build/$name" -j "$jobs" >>"$deps/$name.log"
  run cmake --install "$deps/build/$name" >>"$deps/$name.log"
}

# The mingw sysroot's own libraries, with their private dependencies listed for static links.
if ! built sysroot-pc; then
  for pc in zlib; do
    cp "/usr/x86_64-w64-mingw32/lib/pkgconfig/$pc.pc" "$prefix/lib/pkgconfig/$pc.pc"
    flatten_pc "$prefix/lib/pkgconfig/$pc.pc"
  done
  mark sysroot-pc
fi

if ! built nlohmann-json; then
  rm -rf "$prefix/include/nlohmann" "$prefix/share/cmake/nlohmann_json"
  mkdir -p "$prefix/share/cmake"
  cp -r /usr/include/nlohmann "$prefix/include/nlohmann"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/nlohmann_json"
  mark nlohmann-json
fi

if ! built brotli; then
  dir=$(fetch_source brotli)
  cmake_build brotli "$dir" -DBROTLI_DISABLE_TESTS=ON
  # The build makes DLLs and "-static" archives side by side; keep only the archives, under the
  # names the .pc files link.
  rm -f "$prefix"/bin/libbrotli*.dll "$prefix"/lib/libbrotli*.dll.a
  for lib in common dec enc; do
    mv "$prefix/lib/libbrotli$lib-static.a" "$prefix/lib/libbrotli$lib.a"
    flatten_pc "$prefix/lib/pkgconfig/libbrotli$lib.pc"
  done
  mark brotli
fi

if ! built libzip; then
  dir=$(fetch_source libzip)
  cmake_build libzip "$dir" -DBUILD_SHARED_LIBS=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  pc=$prefix/lib/pkgconfig/libzip.pc
  flatten_pc "$pc"
  # zip.h declares its functions as DLL imports unless told the library is static.
  sed -i -E 's/^(Cflags:.*)$/\1 -DZIP_STATIC/' "$pc"
  mark libzip
fi

# libsodium for release signatures. Only what the program calls is linked from the archive, so
# the library is built whole.
if ! built libsodium; then
  dir=$(fetch_source libsodium)
  # Debian's source carries no generated configure script.
  [ -x "$dir/configure" ] || (cd "$dir" && run autoreconf -fi >"$deps/libsodium-autoreconf.log" 2>&1)
  rm -rf "$deps/build/libsodium"
  mkdir -p "$deps/build/libsodium"
  (
    cd "$deps/build/libsodium"
    run "$dir/configure" --host=x86_64-w64-mingw32 --prefix="$prefix" --enable-static \
      --disable-shared --disable-pie --disable-ssp CC=x86_64-w64-mingw32-gcc-posix CFLAGS=-O2
    run make -C src -j "$jobs"
    run make -C src install
    run make install-pkgconfigDATA
  ) >"$deps/libsodium.log" 2>&1 || {
    tail -n 30 "$deps/libsodium.log" >&2
    echo "build-windows-deps: libsodium failed (see $deps/libsodium.log)" >&2
    exit 1
  }
  pc=$prefix/lib/pkgconfig/libsodium.pc
  flatten_pc "$pc"
  # sodium.h declares its functions as DLL imports unless told the library is static.
  sed -i -E 's/^(Cflags:.*)$/\1 -DSODIUM_STATIC/' "$pc"
  mark libsodium
fi

if ! built icu; then
  dir=$(fetch_source icu)
  icu_source=$dir/source
  version=$(sed -n 's/^#define U_ICU_VERSION_MAJOR_NUM \([0-9]*\).*/\1/p' "$icu_source/common/unicode/uvernum.h")
  data=$deps/build/icu-data
  rm -rf "$data"
  mkdir -p "$data"
  # The address parser needs only the UTS #46 mapping; the rest of ICU's data stays out.
  echo uts46.nrm >"$data/items.txt"
  icupkg -tl -s "$icu_source/data/in" -a "$data/items.txt" new "$data/icudt${version}l.dat"
  genccode -d "$data" "$data/icudt${version}l.dat" >/dev/null
  # ICU looks its data up under the entry point without the byte-order letter.
  sed -i "s/\\bicudt${version}l_dat\\b/icudt${version}_dat/" "$data/icudt${version}l_dat.c"
  cmake_build icu "$root/cmake/windows-deps/icu" -DICU_SOURCE="$icu_source" \
    -DICU_DATA_C="$data/icudt${version}l_dat.c"
  mark icu
fi

if ! built googletest; then
  cmake_build googletest /usr/src/googletest -DBUILD_SHARED_LIBS=OFF -DINSTALL_GTEST=ON \
    -DBUILD_GMOCK=ON
  mark googletest
fi

echo "build-windows-deps: every library is in $prefix"
