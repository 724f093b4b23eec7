#!/usr/bin/env bash
# The viewer's desktop entry validates, starts the installed program, names
# the icon that is installed, and offers the file types that are described.
# Usage: desktop_entry_test.sh PACKAGING_DIR
set -uo pipefail
dir=$1
entry="$dir/zrxview.desktop"
command -v desktop-file-validate >/dev/null ||
  { echo "skipped: desktop-file-validate (desktop-file-utils) is not installed"; exit 77; }

status=0
fail() {
  echo "FAIL: $*"
  status=1
}
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"

value() { sed -n "s/^$1=//p" "$entry"; }
[ "$(value Exec | cut -d' ' -f1)" = zrxview ] || fail "Exec does not start zrxview: $(value Exec)"
grep -q '%[fF]' <<<"$(value Exec)" || fail "Exec takes no file: $(value Exec)"
[ -f "$dir/$(value Icon).svg" ] || fail "Icon $(value Icon) is not the installed icon"
for type in image/x-zrx image/x-zrj; do
  grep -qx "$type" <<<"$(value MimeType | tr ';' '\n')" || fail "MimeType lacks $type"
  grep -q "type=\"$type\"" "$dir/zrx-mime.xml" || fail "$type is not described in zrx-mime.xml"
done
[ $status -eq 0 ] && echo "zrxview.desktop validates"
exit $status
