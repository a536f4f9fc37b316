#!/bin/sh
# private_x.sh <width>x<height>x<depth> <command…>
# Runs the command on an X server of its own, with a runtime folder of its own.
# The server picks a free display itself (-displayfd), so tests started side
# by side never race for one (two `xvfb-run -a` can pick the same number, and
# the loser's keys and focus land on the other test's server).
# The runtime folder lies outside the build tree: the accessibility bus puts
# its socket there (without one, under $HOME/.cache), and the engine's sandbox
# takes that socket's path from the bus address as it stands: a space, which
# the address escapes, is never unescaped.
set -eu
screen=$1
shift
dir=$(mktemp -d /tmp/lumvane-x.XXXXXX)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" 2>"$dir/server.log" &
server=$!
if ! read -r display <"$dir/display"; then
  echo "private_x.sh: the X server did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi

status=0
DISPLAY=":$display" XDG_RUNTIME_DIR="$dir" "$@" || status=$?
exit "$status"
