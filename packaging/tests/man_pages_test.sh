#!/usr/bin/env bash
# Every manual page renders without a warning (groff -ww and man --warnings),
# has the usual sections, and names every option that its program's --help
# lists. The viewer's page also names its environment variables.
# Usage: man_pages_test.sh MAN_DIR PROGRAM...
set -uo pipefail
man_dir=$1
shift
command -v groff >/dev/null || { echo "skipped: groff is not installed"; exit 77; }

status=0
fail() {
  echo "FAIL: $*"
  status=1
}

for program in "$@"; do
  name=$(basename "$program")
  page="$man_dir/$name.1"
  [ -f "$page" ] || { fail "no manual page $page"; continue; }

  warnings=$(groff -ww -z -man "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns on $name.1: $warnings"
  if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man --warnings on $name.1: $warnings"
  fi

  # The roff source as plain text: \- is a dash, font changes vanish.
  text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$page")
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -qx "\.SH \"\?$section\"\?" <<<"$text" || fail "$name.1 has no section $section"
  done

  help=$(ZRX_NO_MESSAGE_BOX=1 SDL_VIDEODRIVER=dummy timeout 10 "$program" --help 2>/dev/null)
  if [ $? -ne 0 ]; then
    echo "note: $name has no --help: its options were not compared with the page"
    continue
  fi
  options=$(grep -oE '(^|[[:space:],[])--?[A-Za-z][A-Za-z0-9-]*' <<<"$help" |
            sed 's/^[[:space:],[]*//' | sort -u)
  [ -n "$options" ] || fail "found no option in the --help of $name"
  # Described: named on a macro line (.B, .BR, .TP ...), not only in an example.
  for option in $options; do
    grep -qE -- "^\..*(^|[^A-Za-z0-9-])$option([^A-Za-z0-9-]|\$)" <<<"$text" ||
      fail "$name.1 does not describe $option (listed by $name --help)"
  done
  [ $status -eq 0 ] && echo "$name.1: renders cleanly, describes the $(wc -w <<<"$options") options of --help"
done

viewer="$man_dir/zrxview.1"
for variable in ZRX_COM1 ZRX_COM2 ZRX_COM3 ZRX_COM4 ZRX_NO_MESSAGE_BOX ZRX_DUMP_FRAME; do
  grep -q "$variable" "$viewer" || fail "zrxview.1 does not name $variable"
done
exit $status
