#!/usr/bin/env bash
# With the ZRX file types in a MIME database of its own, files that zrxpack
# writes are recognised by name (any case) and, without a known extension,
# by their first bytes.
# Usage: file_types_test.sh ZRX_MIME_XML ZRXPACK
set -uo pipefail
xml=$1 zrxpack=$2
for tool in update-mime-database gio; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/mime/packages"
cp "$xml" "$work/mime/packages/zrx.xml"
# Warnings about the description go to standard error.
export XDG_DATA_HOME="$work/none" XDG_DATA_DIRS="$work:/usr/share"
warnings=$(update-mime-database "$work/mime" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "FAIL: update-mime-database: $warnings"; exit 1; }

"$zrxpack" --synthetic fisheye --size 64x64 "$work/fish.zrj" &&
  "$zrxpack" --synthetic cylinder --size 128x64 "$work/strip.zrx" || exit 1
cp "$work/fish.zrj" "$work/FISH.ZRJ"
cp "$work/fish.zrj" "$work/fish-no-extension"
cp "$work/strip.zrx" "$work/strip-no-extension"

status=0
while read -r file want; do
  got=$(cd "$work" && gio info -a standard::content-type "$file" | sed -n 's/.*content-type: //p')
  if [ "$got" = "$want" ]; then
    echo "$file: $got"
  else
    echo "FAIL: $file is $got, not $want"
    status=1
  fi
done <<'TABLE'
fish.zrj image/x-zrj
FISH.ZRJ image/x-zrj
strip.zrx image/x-zrx
fish-no-extension image/x-zrj
strip-no-extension image/x-zrx
TABLE
exit $status
