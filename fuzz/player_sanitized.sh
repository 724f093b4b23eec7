#!/usr/bin/env bash
# The whole player under AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer, driven on a virtual X display (Xvfb) with real key presses:
#   - every panorama kind (PPM, ZRX compressed and uncompressed, ZRJ, a
#     fisheye and a cylinder each, QuickTime movies in two layouts) at two
#     display sizes: every key of the key table (and one it does not bind), a held
#     tilt until the renderer refuses the view, zoom to both ends, Escape;
#     the player must end with status 0;
#   - a panorama whose initial view is refused: "View out of range at view
#     direction 0,0,1", status 255;
#   - a file that fails to load, and command lines that are refused: their
#     message, status 255.
# Each run must leave no sanitizer report at all (leaks included).
#
#   fuzz/player_sanitized.sh [BUILD_DIR]     (default build-fuzz-replay)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz-replay}
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZRX_SANITIZE=ON >/dev/null || exit 1
fi
cmake --build "$build" -j2 --target zrxview zrxpack >/dev/null || exit 1
player=$PWD/$build/shell/zrxview
pack=$PWD/$build/tools/zrxpack/zrxpack

source scripts/lib/virtual_display.sh
work=$(mktemp -d)
cleanup() {
  virtual_display_stop
  rm -rf "$work"
}
trap cleanup EXIT

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=99:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=99
export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan_suppressions.txt:print_suppressions=0
# Nobody can dismiss a message box on the virtual display.
export ZRX_NO_MESSAGE_BOX=1

# ---- Panoramas (file names without '-': the player reads every '-' as an option)
cd "$work"
"$pack" --synthetic fisheye fisheye.zrx --size 256x256 2>/dev/null &&
  "$pack" --synthetic cylinder cylinder.zrx --size 512x160 2>/dev/null &&
  "$pack" --synthetic wide-fisheye plain.zrx --size 256x256 --uncompressed 2>/dev/null &&
  "$pack" fisheye.zrx fisheye.ppm 2>/dev/null && "$pack" cylinder.zrx cylinder.ppm 2>/dev/null &&
  "$pack" fisheye.zrx fisheye.zrj 2>/dev/null && "$pack" cylinder.zrx cylinder.zrj 2>/dev/null &&
  "$pack" --synthetic fisheye refused.zrx --size 128x128 --uorigin 600 --vorigin 600 2>/dev/null ||
  { echo "player_sanitized: zrxpack failed" >&2; exit 1; }
cp "$OLDPWD/fuzz/corpus/fuzz_qt/flat" flat.mov
cp "$OLDPWD/fuzz/corpus/fuzz_qt/resource_fork" fork.mov
head -c 300 fisheye.zrx >broken.zrx

# ---- Virtual display
virtual_display_start 1024x768 || { echo "player_sanitized: Xvfb did not start" >&2; exit 1; }

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# The log must hold no sanitizer report.
check_clean() {
  local log=$1 what=$2
  if grep -qE "ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|SUMMARY: " "$log"; then
    fail "$what: sanitizer report"
    sed -n '1,60p' "$log" >&2
  fi
}

# A session: the player on file with options, keys pressed, then Escape.
session() {
  local file=$1 options=$2 what="$1 $2" before=$failures
  local log="$work/log.$RANDOM"
  # shellcheck disable=SC2086
  "$player" $options "$file" >"$log" 2>&1 &
  local pid=$! window=""
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    window=$(xdotool search --name "ZRX Reruzu Zori Derivu" 2>/dev/null | head -n 1)
    [[ -n $window && $(xdotool getwindowfocus 2>/dev/null) == "$window" ]] && break
    sleep 0.1
  done
  if [[ -z $window ]]; then
    wait "$pid"
    fail "$what: no window (status $?)"
    sed -n '1,40p' "$log" >&2
    return
  fi
  local k=(--delay 15)
  # Every key of the key table, arrows and keypad, and one it does not bind.
  xdotool key "${k[@]}" Left Right Right Left Up Down Down Up KP_4 KP_6 KP_8 KP_2 \
    KP_Left KP_Right KP_Up KP_Down l r l r L R 1 0 1 0 a space Return F1
  # A held tilt: the renderer refuses the view at the lens's edge and the
  # keyboard takes the move back (cylinders refuse at the top and bottom).
  xdotool key "${k[@]}" $(printf 'Up %.0s' $(seq 1 60))
  xdotool key "${k[@]}" $(printf 'Down %.0s' $(seq 1 120))
  xdotool key "${k[@]}" $(printf 'Right %.0s' $(seq 1 100))
  # Zoom to both ends (the field of view has limits of its own).
  xdotool key "${k[@]}" $(printf 'i %.0s' $(seq 1 30)) $(printf 'o %.0s' $(seq 1 60))
  sleep 0.3
  kill -0 "$pid" 2>/dev/null || { wait "$pid"; fail "$what: ended before Escape (status $?)"; sed -n '1,40p' "$log" >&2; return; }
  xdotool key Escape
  local status
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  wait "$pid"
  status=$?
  [[ $status == 0 ]] || fail "$what: status $status after Escape"
  grep -q "Frames/sec" "$log" || fail "$what: no frame-rate report"
  check_clean "$log" "$what"
  ((failures == before)) && echo "ok: $what ($(grep -o 'Frames/sec [0-9.]*' "$log"))"
}

# A run that must end by itself with status 255 and the message.
refused() {
  local message=$1 what=$2 before=$failures
  shift 2
  local log="$work/log.$RANDOM"
  timeout 60 "$player" "$@" >"$log" 2>&1
  local status=$?
  [[ $status == 255 ]] || fail "$what: status $status, not 255"
  grep -qF "$message" "$log" || { fail "$what: message \"$message\" missing"; sed -n '1,20p' "$log" >&2; }
  check_clean "$log" "$what"
  ((failures == before)) && echo "ok: $what (status $status)"
}

for size in "" "-m800,600"; do
  for file in fisheye.ppm cylinder.ppm fisheye.zrx cylinder.zrx plain.zrx fisheye.zrj cylinder.zrj \
    flat.mov fork.mov; do
    session "$file" "$size"
  done
done
session fisheye.zrx "-d300 -m320,240"
refused "View out of range at view direction 0,0,1" "refused initial view" refused.zrx
refused "Could not load file: broken.zrx" "cut-short file" broken.zrx
refused "Could not load file: missing.zrx" "missing file" missing.zrx
refused "Must specify -m<cols>,<rows>" "option -m without rows" -m640 fisheye.zrx
refused "Invalid command line option" "unknown option" -x fisheye.zrx
refused "is not supported" "display too large" -m8000,3000 fisheye.zrx
refused "Specified delay is too large" "delay too large" -d5000 fisheye.zrx

if ((failures)); then
  echo "player_sanitized: $failures failure(s)" >&2
  exit 1
fi
echo "player_sanitized: all runs clean"
