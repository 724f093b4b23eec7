#!/usr/bin/env bash
# The completion functions, run as bash-completion runs them: options, option
# values, and panorama files (any case) for the viewer.
# Usage: bash_completion_test.sh COMPLETION_DIR
set -uo pipefail
dir=$1
main=/usr/share/bash-completion/bash_completion
[ -f $main ] || { echo "skipped: bash-completion is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch fish.zrj strip.zrx PANO.JPG photo.jpeg shot.png old.mov dome.ppm notes.txt
mkdir folder

# Prints the completions of the words given, the last being completed,
# sorted and joined by blanks.
cat >"$work/complete.bash" <<'SCRIPT'
source /usr/share/bash-completion/bash_completion
for f in "$COMPLETION_DIR"/*; do source "$f"; done
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "_$1" "$1" "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]:-}"
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' '
}
SCRIPT

status=0
while IFS='|' read -r words want; do
  # shellcheck disable=SC2086
  got=$(COMPLETION_DIR="$dir" bash -c 'source "$0"; complete_words "$@"' \
        "$work/complete.bash" $words "")
  if [ "$got" = "$want" ]; then
    echo "ok: $words _ -> $got"
  else
    echo "FAIL: $words _ -> '$got', expected '$want'"
    status=1
  fi
done <<'TABLE'
zrxview|PANO.JPG dome.ppm fish.zrj folder old.mov photo.jpeg shot.png strip.zrx
zrxview -n|PANO.JPG dome.ppm fish.zrj folder old.mov photo.jpeg shot.png strip.zrx
zrxrender fish.zrj -o|PANO.JPG dome.ppm folder photo.jpeg shot.png
zrxrender fish.zrj --mode|0 1 2 3 exact
zrxrender fish.zrj --depth|16 32 8
zrxpack --synthetic|cylinder equirectangular fisheye wide-fisheye
zrxtracksim --setup|error none ok
TABLE

# Options: the completion of a prefix.
while IFS='|' read -r words want; do
  got=$(COMPLETION_DIR="$dir" bash -c 'source "$0"; complete_words "$@"' "$work/complete.bash" $words)
  if [ "$got" = "$want" ]; then
    echo "ok: $words -> $got"
  else
    echo "FAIL: $words -> '$got', expected '$want'"
    status=1
  fi
done <<'TABLE'
zrxview --|-- --help --version
zrxrender x.zrj --so|--source-out
zrxpack --eq|--equirectangular
zrxtracksim --dis|--disconnect-after
TABLE
exit $status
