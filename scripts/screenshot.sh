#!/usr/bin/env bash
# Photographs the window on a virtual X display: scripts/screenshot.sh [--studio] [build dir] [image]
# Needs Xvfb and ImageMagick; openbox or twm, when installed, adds a title bar, and xdotool fills
# in the example paths. --studio photographs the studio window after a run of the examples
# (docs/studio.png), with settings of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
studio=
if [ "${1:-}" = --studio ]; then
    studio=1
    shift
fi
build=${1:-build}
image=${2:-docs/screenshot.png}
[ -n "$studio" ] && image=${2:-docs/studio.png}
display=:$((100 + RANDOM % 100))
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1
if command -v openbox >/dev/null; then
    DISPLAY=$display openbox >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
elif command -v twm >/dev/null; then
    printf 'RandomPlacement\nNoGrabServer\nBorderWidth 1\nColor {\n TitleBackground "#4a6fa5"\n TitleForeground "white"\n}\n' >"$work/twmrc"
    DISPLAY=$display twm -f "$work/twmrc" >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
fi
if [ -n "$studio" ]; then
    # The files from the command line; Return in the focused modulator field vocodes.
    mkdir "$work/home"
    cp examples/modulator.wav "$work/speech.wav"
    cp examples/carrier.wav "$work/chord.wav"
    program=$(realpath "$build/gui/sorvenda")
    (cd "$work" && DISPLAY=$display QT_QPA_PLATFORM=xcb HOME=$work/home \
        XDG_CONFIG_HOME=$work/home/.config "$program" --studio speech.wav chord.wav robot.wav \
        >/dev/null 2>&1) &
    pids+=($!)
    sleep 2
    DISPLAY=$display xdotool key Return
    sleep 2
else
    DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/gui/sorvenda" >/dev/null 2>&1 &
    pids+=($!)
    sleep 2
    if command -v xdotool >/dev/null; then
        # The modulator field has the focus; Tab twice passes its folder button on to the next
        # field.
        DISPLAY=$display xdotool type --delay 5 examples/modulator.wav
        DISPLAY=$display xdotool key Tab Tab
        DISPLAY=$display xdotool type --delay 5 examples/carrier.wav
        DISPLAY=$display xdotool key Tab Tab
        DISPLAY=$display xdotool type --delay 5 robot.wav
        sleep 0.5
    fi
fi
mkdir -p "$(dirname "$image")"
DISPLAY=$display import -window root "$work/root.png"
convert "$work/root.png" -trim +repage "$image"
echo "$image"
