#!/usr/bin/env bash
# Makes a throw-away minisign key pair with which the end-to-end tests sign releases of their own:
# OUTDIR/update.pub (the public key a test build carries, CORVELLE_UPDATE_PUBKEY_FILE) and
# OUTDIR/update.key (the secret key, without a password).
# Existing files are kept, so a test build configured against update.pub stays valid.
# minisign writes the comment line as "minisign public key ID", with the ID's leading zeros
# dropped; the program carries the file in the form of config/release-signing-key.pub, two
# 56-character lines, so the comment (which no signature covers) gets that form, with the ID read
# from the key itself: "minisign public key: ID" (16 hex digits of the key id's bytes, read
# little-endian).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
cd "$out"

if [ -s update.pub ] && [ -s update.key ]; then
  exit 0
fi
rm -f update.pub update.key
minisign -G -W -p update.pub -s update.key >/dev/null
key=$(sed -n 2p update.pub)
read -r -a bytes < <(printf '%s' "$key" | base64 -d | od -An -v -tx1 -j2 -N8)
if [ ${#bytes[@]} -ne 8 ]; then
  echo "make-test-update-key: unexpected key line in $out/update.pub" >&2
  exit 1
fi
id=""
for ((i = 7; i >= 0; i--)); do
  id+=${bytes[i]}
done
id=${id^^}
printf 'untrusted comment: minisign public key: %s\n%s\n' "$id" "$key" >update.pub.new
mv update.pub.new update.pub
