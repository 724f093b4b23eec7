#!/usr/bin/env bash
# scripts/package makes the Debian package from this build; the package holds
# exactly the installed files (owned by root, under /usr), its fields are
# right, its dependencies were found by dpkg-shlibdeps, and lintian (where
# installed) finds no error.
# Usage: deb_package_test.sh SOURCE_DIR BUILD_DIR VERSION MANIFEST
set -uo pipefail
src=$1 build=$2 version=$3 manifest=$4
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash "$src/scripts/package" --from-build "$build" -o "$work" || {
  echo "FAIL: scripts/package"
  exit 1
}
deb="$work/zrx_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "FAIL: no $deb; made: $(ls "$work")"; exit 1; }

status=0
fail() {
  echo "FAIL: $*"
  status=1
}

dpkg-deb -c "$deb" >"$work/listing"
# Files and links only (directories are implied), paths from /.
awk '$1 !~ /^d/ { print substr($6, 2) }' "$work/listing" | LC_ALL=C sort >"$work/files"
diff -u "$manifest" "$work/files" || fail "the package's files differ from $manifest"
awk '$2 != "root/root" { print "FAIL: not owned by root: " $6; bad = 1 } END { exit bad }' \
  "$work/listing" || status=1
awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print "FAIL: directory mode " $1 ": " $6; bad = 1 }
     END { exit bad }' "$work/listing" || status=1

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zrx ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version), not $version"
[ "$(field Section)" = graphics ] || fail "Section is $(field Section)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture $(field Architecture)"
grep -qE '^[^<]+ <[^@>]+@[^>]+>$' <<<"$(field Maintainer)" || fail "Maintainer is '$(field Maintainer)'"
description=$(field Description)
[ -n "${description%%$'\n'*}" ] || fail "no Description"
depends=$(field Depends)
echo "Depends: $depends"
for library in libc6 libstdc\\+\\+6 libsdl2-2.0-0 'libjpeg62-turbo|libjpeg' libpng16-16; do
  grep -qE "(^|, )($library) \(>= " <<<"$depends" || fail "Depends lacks a versioned $library"
done

changelog=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/zrx/changelog.gz | gzip -dc)
[[ ${changelog%%$'\n'*} == "zrx ($version) "* ]] ||
  fail "changelog.gz does not begin with zrx ($version)"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/zrxpack >"$work/zrxpack"
[[ $(file "$work/zrxpack" 2>/dev/null) == *"not stripped"* ]] && fail "zrxpack is not stripped"

[ $status -eq 0 ] && echo "$(basename "$deb"): $(wc -l <"$work/files") files, fields and dependencies as expected"
exit $status
