#!/bin/bash
# Usage: desktop_drop_test.sh SORVENDA DRAG_SOURCE SORVENDA_CLI SOURCE_DIR
# The window on a real X server (Xvfb), driven as a desktop user does with xdotool: a file
# dragged from another program onto the modulator field (a path with a blank and a non-ASCII
# letter, so that the drop's URL is percent-encoded), the carrier and the output typed, Return in
# the output field. The output must hold the bytes of sorvenda-cli at the same settings, and the
# window must have taken the drop as a copy, never a move.
set -euo pipefail
sorvenda=$1 drag_source=$2 cli=$3 examples=$4/examples

for tool in Xvfb xdotool; do
    if ! command -v "$tool" >/dev/null; then
        echo "desktop_drop_test.sh: $tool is not installed; scripts/deps.sh test installs it" >&2
        case "${CI:-}" in "" | false) exit 77 ;; *) exit 1 ;; esac
    fi
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "desktop_drop_test.sh: $*" >&2
    for log in "$work"/*.log; do echo "--- $log" >&2; cat "$log" >&2; done
    exit 1
}

mkdir "$work/in put"
modulator="$work/in put/speech é.wav"
cp "$examples/modulator.wav" "$modulator"
carrier=$work/chord.wav
cp "$examples/carrier.wav" "$carrier"
output=$work/robot.wav

# Xvfb picks a free display itself and writes its number once it accepts connections.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
    [ -s "$work/display" ] && break
    kill -0 "${pids[-1]}" 2>/dev/null || fail "Xvfb ended"
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -1 "$work/display")
export QT_QPA_PLATFORM=xcb

# Waits for a visible window named $1 and prints its id.
window_of() {
    local id
    for _ in $(seq 300); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) || true
        [ -n "$id" ] && { echo "$id"; return; }
        sleep 0.1
    done
    fail "no window $1"
}

"$sorvenda" >"$work/sorvenda.log" 2>&1 &
pids+=($!)
window=$(window_of '^Kelmira Vocoder$')
"$drag_source" "$modulator" >"$work/drag.out" 2>"$work/drag_source.log" &
pids+=($!)
source=$(window_of '^drag_source$')
# No window manager: the windows stand where they are put.
xdotool windowmove --sync "$window" 0 0
xdotool windowmove --sync "$source" 600 400
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$window")"
# The path fields fill the middle column; the rows are about 29 pixels apart.
column=$((WIDTH / 2)) first_row=32 row=29

# Press on the source, move over to the modulator field in steps, release.
xdotool mousemove 680 460
sleep 0.2
xdotool mousedown 1
for i in $(seq 1 25); do
    xdotool mousemove $((680 + (column - 680) * i / 25)) $((460 + (first_row - 460) * i / 25))
    sleep 0.04
done
sleep 0.3
xdotool mouseup 1
for _ in $(seq 300); do [ -s "$work/drag.out" ] && break; sleep 0.1; done
[ "$(cat "$work/drag.out")" = copy ] || fail "the drop was taken as: $(cat "$work/drag.out")"

xdotool mousemove $column $((first_row + row)) click 1
xdotool type --delay 1 "$carrier"
xdotool mousemove $column $((first_row + 2 * row)) click 1
xdotool type --delay 1 "$output"
sleep 0.2
xdotool key Return

"$cli" -q "$modulator" "$carrier" "$work/cli.wav"
for _ in $(seq 600); do
    [ -s "$output" ] && cmp -s "$output" "$work/cli.wav" && break
    sleep 0.1
done
[ -e "$output" ] || fail "no output"
cmp "$output" "$work/cli.wav" || fail "the window wrote other bytes than sorvenda-cli"
echo "desktop_drop_test.sh: the dropped modulator and Return gave sorvenda-cli's $(wc -c <"$output") bytes"
