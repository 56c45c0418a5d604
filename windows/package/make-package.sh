#!/usr/bin/env bash
# Builds what a Windows user installs, from the cross build's application folder:
#   make-package.sh VERSION BIN_DIR OUT_DIR FILE...
# FILE... are the DLLs and plugins to ship, as paths relative to BIN_DIR (the build copies
# them there). Writes OUT_DIR/sentrel-VERSION-windows-x64.zip (one folder, sentrel-VERSION)
# and OUT_DIR/sentrel-VERSION-setup.exe (NSIS).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
version=$1 bin=$2 out=$3
shift 3

name=sentrel-$version
stage=$out/$name
rm -rf "$stage" && mkdir -p "$stage/languages"
for file in sentrel.exe sentrel-cli.exe RECLAY.exe HEXLAY.exe "$@"; do
  mkdir -p "$stage/$(dirname "$file")"
  cp "$bin/$file" "$stage/$file"
done
for marker in ENGLISH FRENCH GERMAN ITALIAN SPANISH; do
  : > "$stage/languages/$marker.LNK"   # only its existence counts
done
sed 's/$/\r/' "$here/README.txt" > "$stage/README.txt"
# The programs and libraries without their symbol tables (the C++ runtime shrinks tenfold).
find "$stage" -name '*.exe' -o -name '*.dll' | xargs x86_64-w64-mingw32-strip --strip-unneeded

rm -f "$out/$name-windows-x64.zip"
(cd "$out" && zip -qr -X "$name-windows-x64.zip" "$name")

makensis -V2 -DVERSION="$version" -DAPP_DIR="$stage" -DOUT_FILE="$out/$name-setup.exe" \
  "$here/sentrel.nsi"
echo "$out/$name-windows-x64.zip"
echo "$out/$name-setup.exe"
