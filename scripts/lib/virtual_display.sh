# shellcheck shell=bash
# A virtual X display (Xvfb) of the script's own, for the scripts that drive
# the player without a screen: scripts/run, bench/player/run and
# fuzz/player_sanitized.sh. Source it, then:
#
#   virtual_display_start [WIDTHxHEIGHT]  starts the server (default 1024x768,
#                                         24-bit) and exports DISPLAY; status 1
#                                         when no server could be started
#   virtual_display_stop                  ends it (safe without a server, and twice)
#
# The number: from 100 up, spread by process id, skipping numbers another
# server holds (its lock file or socket in /tmp, or its abstract socket, which
# servers under another /tmp on this machine share). Servers left to pick a
# free number themselves at the same moment can end up sharing one; for two
# scripts choosing at once, the server's lock file settles it and the loser
# tries the next number.
# Ready: the server writes its number to the -displayfd pipe once it listens,
# or ends (closing the pipe) when the number is taken. The pipe stays open
# while the server runs: it may write again, and ends when nobody can read.
# -noreset: a server that resets when its last client leaves drops a client
# connecting at that moment (the player, started while xdotool polls for its
# window).

VIRTUAL_DISPLAY_PID=""
virtual_display_fd=""

# Whether another server holds display number $1.
virtual_display_taken() {
  local n=$1
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] ||
    grep -q " @/tmp/\.X11-unix/X$n\$" /proc/net/unix 2>/dev/null
}

virtual_display_start() {
  local screen="${1:-1024x768}x24" spread=$(($$ % 400)) tries=0 i number said fifo
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/zrx-displayfd.XXXXXX")
  for ((i = 0; i < 400 && tries < 8; i++)); do
    number=$((100 + (spread + i * 7) % 400)) # 7 and 400 coprime: every number once
    virtual_display_taken "$number" && continue
    tries=$((tries + 1))
    mkfifo "$fifo" || return 1
    Xvfb ":$number" -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
    VIRTUAL_DISPLAY_PID=$!
    # Opening the read end lets the server's side of the pipe open too.
    exec {virtual_display_fd}<"$fifo"
    rm -f "$fifo"
    said=""
    read -r -t 20 -u "$virtual_display_fd" said || true
    if [ -n "$said" ] && kill -0 "$VIRTUAL_DISPLAY_PID" 2>/dev/null; then
      export DISPLAY=":$said"
      return 0
    fi
    virtual_display_stop
  done
  return 1
}

virtual_display_stop() {
  if [ -n "$VIRTUAL_DISPLAY_PID" ]; then
    kill "$VIRTUAL_DISPLAY_PID" 2>/dev/null || true
    wait "$VIRTUAL_DISPLAY_PID" 2>/dev/null || true
    VIRTUAL_DISPLAY_PID=""
  fi
  if [ -n "$virtual_display_fd" ]; then
    exec {virtual_display_fd}<&-
    virtual_display_fd=""
  fi
}
