#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, run and test. Safe to run again.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git clang clang-format libclang-rt-14-dev
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libicu-dev nlohmann-json3-dev libbrotli-dev brotli
  libsodium-dev libsoup-3.0-dev libzip-dev libenchant-2-dev
  # spelling dictionaries (the web engine checks spelling through Enchant and hunspell)
  hunspell-en-us
  # unit tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev nodejs hyperfine time
  # end-to-end tests
  xvfb xauth xdotool x11-utils imagemagick openbox openssl python3 minisign iproute2 util-linux
  wmctrl ccache
  # reading the program's message boxes from outside (AT-SPI)
  python3-pyatspi gir1.2-atspi-2.0
  # a private session bus and a stand-in notification service
  dbus-daemon python3-gi gir1.2-glib-2.0
  dbus-x11 at-spi2-core ca-certificates
  # the desktop's own tools: links opened the way xdg-utils opens them, and a headless Wayland
  # compositor (sway) for the window, start-up and second-start cases under Wayland
  xdg-utils sway
  # the Debian package: icons drawn at build time, dependencies, lint, AppStream, desktop entry
  librsvg2-bin librsvg2-common dpkg-dev lintian appstream desktop-file-utils
)

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: every package is installed"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
