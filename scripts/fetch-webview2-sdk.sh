#!/usr/bin/env bash
# The WebView2 SDK for the Windows build: the Microsoft.Web.WebView2 NuGet package at a pinned
# version, restored by the dotnet CLI through a throw-away project into a cache under
# build/windows-deps, then laid out for the build:
#   build/windows-deps/webview2/include   WebView2.h and its companion headers
#   build/windows-deps/webview2/bin       WebView2Loader.dll (x64), shipped beside corvelle.exe
#   build/windows-deps/webview2/LICENSE.txt, NOTICE.txt   the package's terms (3-clause BSD), kept
#                                                         with every copy of the loader
# Nothing of the SDK is committed. A rerun with the same version skips the restore.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# The SDK version decides which interfaces the headers declare; the program detects at run time
# what the installed runtime offers.
version=1.0.3719.77
deps=${CORVELLE_WINDOWS_DEPS_DIR:-$root/build/windows-deps}
out=$deps/webview2
stamp=$deps/stamps/webview2-$version

if [ -f "$stamp" ] && [ -f "$out/include/WebView2.h" ] && [ -f "$out/bin/WebView2Loader.dll" ]; then
  exit 0
fi
if ! command -v dotnet >/dev/null; then
  echo "fetch-webview2-sdk: the dotnet CLI is missing. The Windows build restores the WebView2 SDK" \
    "from NuGet with it; Debian does not package it: install the .NET SDK (8 or later) from" \
    "Microsoft's packages for Debian 12, or run 'bash scripts/test.sh --linux-only'." >&2
  exit 1
fi

restore=$deps/webview2-restore
packages=$deps/nuget
mkdir -p "$restore" "$packages" "$deps/stamps"
# PackageDownload fetches the package without making the project depend on it, and works with
# any installed SDK's target framework.
framework=$(dotnet --version | sed -E 's/^([0-9]+)\.([0-9]+).*/net\1.\2/')
cat >"$restore/restore.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>$framework</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageDownload Include="Microsoft.Web.WebView2" Version="[$version]" />
  </ItemGroup>
</Project>
PROJECT
DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
  dotnet restore "$restore/restore.csproj" --packages "$packages" >"$deps/webview2-restore.log" 2>&1 || {
  tail -n 20 "$deps/webview2-restore.log" >&2
  echo "fetch-webview2-sdk: the restore failed (log: $deps/webview2-restore.log)" >&2
  exit 1
}

package=$packages/microsoft.web.webview2/$version
for file in build/native/include/WebView2.h build/native/x64/WebView2Loader.dll LICENSE.txt; do
  [ -f "$package/$file" ] || { echo "fetch-webview2-sdk: $file is missing from the package" >&2; exit 1; }
done
rm -rf "$out"
mkdir -p "$out/include" "$out/bin"
cp "$package"/build/native/include/*.h "$out/include/"
cp "$package/build/native/x64/WebView2Loader.dll" "$out/bin/"
cp "$package/LICENSE.txt" "$out/"
[ -f "$package/NOTICE.txt" ] && cp "$package/NOTICE.txt" "$out/"
touch "$stamp"
echo "fetch-webview2-sdk: WebView2 SDK $version in $out"
