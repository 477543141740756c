#!/usr/bin/env bash
# Signs a release package and writes the update manifest (desktop.json) that the update endpoint
# serves for it.
#
# usage: scripts/sign-release.sh --secret-key PATH --package FILE --version VERSION --url URL
#                                --out FOLDER [--platform KEY] [--notes TEXT] [--pubkey FILE]
#                                [--tool PATH]
#
#   --secret-key  the release owner's minisign secret key. There is no default: the key lives on
#                 the release owner's own medium, never on a build machine or in this repository
#                 (a path inside the repository is refused). minisign asks for its password on the
#                 terminal; this script never reads the key or the password itself.
#   --package     the package the program downloads (the NSIS installer, the Linux executable...)
#   --version     the release's version (Semantic Versioning, leading "v"s allowed), signed into
#                 the trusted comment as "version:VERSION" and announced as the manifest's version
#   --url         the https address the package will be downloaded from
#   --out         folder for PACKAGE-NAME.minisig and desktop.json; a desktop.json already there for
#                 the same version keeps its other platforms, so one folder collects a release's
#                 packages for every platform
#   --platform    the manifest's platform key (default windows-x86_64-nsis, the program's own
#                 installer build; a Linux single-file build reads linux-x86_64-executable)
#   --notes       release notes carried in the manifest (default: those of the desktop.json
#                 already in FOLDER, else none)
#   --pubkey      the minisign public-key file to check the signature against (default: the
#                 program's built-in release key, so a signature by any other key is refused here
#                 rather than by every installed program)
#   --tool        corvelle-tool (default: $CORVELLE_TOOL, then build/tools/corvelle-tool, then PATH)
#
# The signature is minisign's prehashed kind, with the trusted comment
# "timestamp:SECONDS<TAB>file:PACKAGE-NAME<TAB>version:VERSION". Before desktop.json is written,
# `corvelle-tool verify` checks the package against the new signature exactly as the program
# will; a refusal stops the script with nothing published. `corvelle-tool check desktop.json
# --current VERSION` then shows what a program on this platform would make of the manifest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"

usage() {
  sed -n '5,7p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
fail() {
  echo "sign-release: $*" >&2
  exit 1
}

secret_key="" package="" version="" url="" out="" platform="windows-x86_64-nsis" notes=""
notes_given=0 pubkey="" tool="${CORVELLE_TOOL:-}"
while [[ $# -gt 0 ]]; do
  [[ $# -ge 2 ]] || { echo "sign-release: $1 needs a value" >&2; usage; }
  case "$1" in
    --secret-key) secret_key="$2" ;;
    --package) package="$2" ;;
    --version) version="$2" ;;
    --url) url="$2" ;;
    --out) out="$2" ;;
    --platform) platform="$2" ;;
    --notes) notes="$2" notes_given=1 ;;
    --pubkey) pubkey="$2" ;;
    --tool) tool="$2" ;;
    *) echo "sign-release: unknown argument '$1'" >&2; usage ;;
  esac
  shift 2
done
for required in secret_key package version url out; do
  [[ -n "${!required}" ]] || { echo "sign-release: --${required/_/-} is required" >&2; usage; }
done

if [[ -z "$tool" ]]; then
  if [[ -x "$root/build/tools/corvelle-tool" ]]; then
    tool="$root/build/tools/corvelle-tool"
  else
    tool="$(command -v corvelle-tool || true)"
  fi
fi
[[ -n "$tool" && -x "$tool" ]] || fail "corvelle-tool not found (build it, or pass --tool)"
command -v minisign >/dev/null || fail "minisign is missing (scripts/install-deps.sh)"

[[ -f "$secret_key" && -r "$secret_key" ]] || fail "cannot read the secret key $secret_key"
case "$(realpath "$secret_key")/" in
  "$root"/*) fail "the secret key is inside the repository; keep it on the release owner's medium" ;;
esac
[[ -f "$package" && -r "$package" ]] || fail "cannot read the package $package"
[[ -z "$pubkey" || -r "$pubkey" ]] || fail "cannot read the public key $pubkey"

# Semantic Versioning 2.0.0, after any leading "v"s, as the program reads the manifest's version.
number='(0|[1-9][0-9]*)'
identifier='([0-9A-Za-z-]+)'
semver="^v*$number\\.$number\\.$number(-$identifier(\\.$identifier)*)?(\\+$identifier(\\.$identifier)*)?\$"
[[ "$version" =~ $semver ]] || fail "the version '$version' is not a Semantic Versioning version"
# Fields of the pre-release part must not be numbers with a leading zero.
if [[ "${version%%+*}" =~ -(.*) ]]; then
  IFS=. read -ra fields <<<"${BASH_REMATCH[1]}"
  for field in "${fields[@]}"; do
    [[ ! "$field" =~ ^0[0-9]+$ ]] || fail "the version '$version' is not a Semantic Versioning version"
  done
fi

url_json="$("$tool" url "$url")" || fail "the download address '$url' is not a URL"
protocol="$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["protocol"])' "$url_json")"
[[ "$protocol" == "https:" ]] || fail "the download address must be https, not $protocol"
[[ "$platform" =~ ^[a-z0-9_]+(-[a-z0-9_]+)+$ ]] || fail "the platform key '$platform' is not one"

name="$(basename "$package")"
# The file name goes into the trusted comment, whose fields are separated by tabs.
[[ "$name" != *[[:cntrl:]]* ]] || fail "the package's file name holds control characters"

mkdir -p "$out"
signature="$out/$name.minisig"
manifest="$out/desktop.json"
staged="$(mktemp -d "$out/.sign-release.XXXXXX")"
trap 'rm -rf "$staged"' EXIT

comment="$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$name" "$version")"
# minisign's password prompt stays on the terminal; nothing here echoes what is typed.
minisign -S -H -s "$secret_key" -m "$package" -x "$staged/signature" -t "$comment" ||
  fail "minisign could not sign the package"

verify=("$tool" verify "$package" "$staged/signature" --version "$version")
[[ -z "$pubkey" ]] || verify+=(--pubkey "$pubkey")
if ! "${verify[@]}"; then
  fail "the program would refuse this signature; nothing was written"
fi

python3 - "$manifest" "$staged/desktop.json" "$staged/signature" "$version" "$notes" \
  "$notes_given" "$platform" "$url" <<'PY' || exit 1
import base64, datetime, json, os, sys

manifest, staged, signature, version, notes, notes_given, platform, url = sys.argv[1:]
previous = {}
if os.path.exists(manifest):
    with open(manifest, encoding="utf-8") as existing:
        previous = json.load(existing)
    if previous.get("version") != version:
        sys.exit(f"sign-release: {manifest} is for version {previous.get('version')!r}, "
                 f"not {version!r}; use a fresh folder for a new release")
document = {
    "version": version,
    "notes": notes if notes_given == "1" else previous.get("notes", ""),
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": previous.get("platforms", {}),
}
with open(signature, "rb") as file:
    document["platforms"][platform] = {"url": url,
                                       "signature": base64.b64encode(file.read()).decode("ascii")}
with open(staged, "w", encoding="utf-8") as file:
    json.dump(document, file, indent=2, ensure_ascii=False)
    file.write("\n")
PY

mv "$staged/signature" "$signature"
mv "$staged/desktop.json" "$manifest"
echo "signed $name for $version ($platform): $signature, $manifest"
