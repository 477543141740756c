#!/usr/bin/env bash
# Installs the Debian 12 packages the Windows build needs on a Linux machine: the mingw-w64 cross
# compiler (posix thread model, for std::thread), Wine to run the tests (Xvfb for those that need a
# display), the mingw build of zlib, ICU's data tools, rsvg-convert for the program's icon, NSIS
# for the installer, ccache and openssl for the test builds, autotools for libsodium's source, and
# dpkg-dev for `apt-get source`. The libraries Debian does not package for mingw are built from
# Debian's own sources (scripts/build-windows-deps.sh), so this also adds a deb-src entry beside
# the machine's Debian entry when there is none. Safe to run again.
set -euo pipefail

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64
  libz-mingw-w64-dev
  icu-devtools dpkg-dev autoconf automake libtool
  librsvg2-bin xvfb nsis ccache openssl
  cmake ninja-build pkg-config make nlohmann-json3-dev googletest brotli
  xauth openbox xdotool x11-utils wmctrl nodejs python3
)
# Programs the Windows build calls; a missing one is a failure after the install.
tools=(x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-ar wine
  wineserver icupkg genccode dpkg-source autoreconf cmake ninja make brotli rsvg-convert Xvfb
  xvfb-run openbox xdotool xprop xwininfo wmctrl node python3 makensis ccache openssl)

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi

sources_dir=/etc/apt/sources.list.d
deb_src_file=$sources_dir/corvelle-deb-src.sources

has_deb_src() {
  grep -rqsE '^(Types:.*deb-src|deb-src[[:space:]])' /etc/apt/sources.list "$sources_dir"
}

# The deb-src entry repeats the first Debian entry's stanza (the one carrying the debian-archive
# keyring) with `Types: deb-src`, so sources come from the mirror this machine already uses.
debian_stanza() {
  local file
  for file in "$sources_dir"/*.sources; do
    [ -f "$file" ] || continue
    awk -v RS= '/debian-archive-keyring/ && /(^|\n)Types:[^\n]*deb( |$|\n)/ {print; exit}' "$file"
  done | awk -v RS= 'NR == 1 {print}'
}

changed_sources=0
if ! has_deb_src; then
  stanza=$(debian_stanza)
  if [ -z "$stanza" ]; then
    # One-line format: copy the first Debian `deb` line.
    line=$(grep -hsE '^deb[[:space:]].*debian' /etc/apt/sources.list "$sources_dir"/*.list | head -n 1 || true)
    if [ -z "$line" ]; then
      echo "install-windows-deps: no Debian source entry found to derive a deb-src entry from" >&2
      exit 1
    fi
    deb_src_file=$sources_dir/corvelle-deb-src.list
    printf '%s\n' "deb-src${line#deb}" | $sudo tee "$deb_src_file" >/dev/null
  else
    printf '%s\n' "$stanza" | sed -E 's/^Types:.*/Types: deb-src/' | $sudo tee "$deb_src_file" >/dev/null
  fi
  echo "install-windows-deps: added $deb_src_file"
  changed_sources=1
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ] || [ "$changed_sources" -eq 1 ]; then
  $sudo apt-get update
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-windows-deps: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "install-windows-deps: every package is installed"
fi

for tool in "${tools[@]}"; do
  if ! command -v "$tool" >/dev/null; then
    echo "install-windows-deps: $tool is missing after the install" >&2
    exit 1
  fi
done
