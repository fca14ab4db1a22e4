#!/usr/bin/env bash
# Runs one GUI test program on an X server of its own. Xvfb chooses a free display number itself (-displayfd),
# so any number of these start at once without the race of probing for a free number; the server takes only
# clients holding this run's cookie and is stopped when the program ends.
#   own_display.sh WIDTHxHEIGHT program [arguments...]
set -u
if [ $# -lt 2 ] || ! [[ $1 =~ ^[0-9]+x[0-9]+$ ]]; then
    echo "usage: own_display.sh WIDTHxHEIGHT program [arguments...]" >&2
    exit 2
fi
screen=$1
shift

dir=$(mktemp -d "${TMPDIR:-/tmp}/zq_display_XXXXXX") || exit 1
xvfb=
cleanup() {
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null
        wait "$xvfb" 2>/dev/null
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# The server reads its cookie from the file at start; the client's entry names the display once it is known.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
export XAUTHORITY=$dir/Xauthority
: >"$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 MIT-MAGIC-COOKIE-1 "$cookie" || exit 1
cp "$XAUTHORITY" "$dir/server.auth"
mkfifo "$dir/displayfd"
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -auth "$dir/server.auth" \
    3>"$dir/displayfd" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
display=
read -r display <"$dir/displayfd"
if ! [[ $display =~ ^[0-9]+$ ]]; then
    echo "own_display.sh: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi
xauth -q -f "$XAUTHORITY" add ":$display" MIT-MAGIC-COOKIE-1 "$cookie" || exit 1
export DISPLAY=:$display

"$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
wait "$child"
status=$?
# A signal trapped above interrupts the first wait: wait again for the program's own status.
if kill -0 "$child" 2>/dev/null; then
    wait "$child"
    status=$?
fi
exit "$status"
