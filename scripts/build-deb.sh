#!/usr/bin/env bash
# Builds the Debian package of the program, corvelle_VERSION_ARCH.deb, from the layout of the
# CMake install rules (packaging/gtk/), with dpkg's own tools: dpkg-shlibdeps computes the
# dependencies from the executable and from the desktop module it carries (which is where GTK and
# WebKitGTK come in), dpkg-deb builds the archive. No debhelper: the package has one binary, no
# maintainer scripts and nothing to configure, and the desktop's triggers (menus, icon cache,
# AppStream) run from the packages that own them.
#
#   bash scripts/build-deb.sh [--from BUILD_DIR] [--out DIR] [-- CMAKE_OPTIONS...]
#
# Without --from, a release tree is configured in build/deb with Debian's hardening flags
# (dpkg-buildflags) and the given CMake options (CORVELLE_SERVICE_ORIGIN and the like); with
# --from, an existing tree (e.g. the end-to-end tests' build/e2e) is installed as it is. The
# package and the executable's debug information (VERSION_ARCH.debug, for gdb; the package holds
# the stripped program) go to DIR (default build/deb-out). The executable is marked as
# installed from a Debian package, so that it leaves updates to the package manager.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-6}
from=
out=build/deb-out
cmake_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --from) from=${2:?--from needs a build folder}; shift 2 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    --) shift; cmake_options=("$@"); break ;;
    *) echo "usage: $0 [--from BUILD_DIR] [--out DIR] [-- CMAKE_OPTIONS...]" >&2; exit 2 ;;
  esac
done

for tool in cmake ninja dpkg-deb dpkg-shlibdeps dpkg-buildflags objcopy strip gzip md5sum \
  python3 rsvg-convert; do
  command -v "$tool" >/dev/null || { echo "build-deb: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

if [ -z "$from" ]; then
  build=build/deb
  eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
  launcher=()
  if command -v ccache >/dev/null; then
    export CCACHE_DIR="${CCACHE_DIR:-$root/build/ccache}" CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS" LDFLAGS="$LDFLAGS" \
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DCORVELLE_BUILD_TESTS=OFF "${launcher[@]}" "${cmake_options[@]}"
else
  build=$from
  [ -f "$build/CMakeCache.txt" ] || { echo "build-deb: $build is no configured build folder" >&2; exit 1; }
fi
nice cmake --build "$build" -j "$jobs" --target corvelle corvelle_icons

version=$(sed -n 's/^CORVELLE_VERSION:STRING=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "build-deb: no CORVELLE_VERSION in $build" >&2; exit 1; }
# Semantic Versioning to Debian: a pre-release sorts before its release ("~"); build metadata
# stays after a "+".
deb_version=${version/-/\~}
arch=$(dpkg --print-architecture)
module="$build/platform/desktop_module/module/corvelle-desktop.stripped.so"
[ -f "$module" ] || { echo "build-deb: the desktop module $module is missing" >&2; exit 1; }

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# dpkg-shlibdeps looks for the files it reads in the package's folder under debian/.
tree="$stage/source/debian/corvelle"
DESTDIR="$tree" cmake --install "$build" --prefix /usr >/dev/null

# The program as Debian strips it, its debug information kept beside the package.
program="$tree/usr/bin/corvelle"
objcopy --only-keep-debug "$program" "$out/corvelle_${deb_version}_${arch}.debug"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$program"
python3 packaging/set-package-kind.py "$program" DEB

doc="$tree/usr/share/doc/corvelle"
install -m 0644 packaging/gtk/copyright "$doc/copyright"
gzip -9n "$doc/changelog"
gzip -9n "$tree/usr/share/man/man1/corvelle.1"
find "$tree" -type d -exec chmod 0755 {} +
find "$tree" -type f -exec chmod 0644 {} +
chmod 0755 "$program"

# Dependencies from what the executable and its desktop module link (the module lies in the
# tree only for this step: the executable carries it).
printf 'Source: corvelle\n\nPackage: corvelle\nArchitecture: any\n' >"$stage/source/debian/control"
mkdir -p "$tree/DEBIAN"
install -D -m 0644 "$module" "$tree/usr/lib/corvelle/corvelle-desktop.so"
depends=$(cd "$stage/source" && dpkg-shlibdeps -O -edebian/corvelle/usr/bin/corvelle \
  -edebian/corvelle/usr/lib/corvelle/corvelle-desktop.so | sed -n 's/^shlibs:Depends=//p')
rm -r "$tree/usr/lib/corvelle"
rmdir --ignore-fail-on-non-empty "$tree/usr/lib"
[ -n "$depends" ] || { echo "build-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

installed_size=$(du -sk --exclude=DEBIAN "$tree" | cut -f1)
sed -e "s/@VERSION@/$deb_version/" -e "s/@ARCH@/$arch/" -e "s/@INSTALLED_SIZE@/$installed_size/" \
  -e "s/@DEPENDS@/$depends/" packaging/gtk/control.in >"$tree/DEBIAN/control"
(cd "$tree" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$tree/DEBIAN/md5sums"
chmod 0644 "$tree/DEBIAN/control" "$tree/DEBIAN/md5sums"

package="$out/corvelle_${deb_version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$tree" "$package" >/dev/null
echo "build-deb: $package (installed size ${installed_size} KiB)"
