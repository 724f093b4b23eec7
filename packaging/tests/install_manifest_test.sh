#!/usr/bin/env bash
# cmake --install into a staging folder (DESTDIR, prefix /usr) installs
# exactly the files of the manifest, programs executable and data files not,
# and every manual page is a gzip file holding a page.
# Usage: install_manifest_test.sh BUILD_DIR MANIFEST
set -euo pipefail
build=$1 manifest=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage/root" cmake --install "$build" --prefix /usr >"$stage/log" ||
  { cat "$stage/log"; exit 1; }
(cd "$stage/root" && find . ! -type d | sed 's|^\.||' | LC_ALL=C sort) >"$stage/actual"
if ! diff -u "$manifest" "$stage/actual"; then
  echo "FAIL: the installed files differ from $manifest (- expected, + installed)"
  exit 1
fi

status=0
while read -r path; do
  mode=$(stat -c %a "$stage/root$path")
  case $path in
    /usr/bin/*) want=755 ;;
    *) want=644 ;;
  esac
  if [ "$mode" != "$want" ]; then
    echo "FAIL: $path has mode $mode, not $want"
    status=1
  fi
  case $path in
    *.1.gz)
      if ! grep -q '^\.TH ' <<<"$(gzip -dc "$stage/root$path")"; then
        echo "FAIL: $path is not a compressed manual page"
        status=1
      fi
      ;;
  esac
done <"$manifest"
[ $status -eq 0 ] && echo "installed exactly the $(wc -l <"$manifest") expected files"
exit $status
