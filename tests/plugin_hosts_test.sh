#!/bin/bash
# Usage: plugin_hosts_test.sh CHECK BUILD_DIR SOURCE_DIR
# The LV2 bundle of the build (BUILD_DIR/lv2/sorvenda.lv2) met by the LV2 tools and real hosts.
# CHECK is one of:
#   validate  lv2_validate finds neither error nor warning in the bundle's description
#   tools     lv2ls lists the plug-in; lv2info shows its ports with their ranges, the presets,
#             the latency port, the MIDI input and (in its Turtle dump) the units and the MIDI
#             messages that input takes
#   lv2apply  lilv's lv2apply vocodes the examples (a two-channel file: modulator, carrier)
#   ffmpeg    ffmpeg's lv2 filter vocodes the examples, joined by amerge
#   jalv      jalv runs it under a JACK server on the dummy backend for a few seconds, a sine from
#             jack_simple_client as the modulator and a synthesised sawtooth as the carrier,
#             recorded by jack_rec; JACK must see the plug-in's latency
#   jalv_midi the same with the notes of the MIDI input as the carrier, played by jack_midiseq
#             into the JACK MIDI port jalv makes of it (without them the output is silent)
#   syscalls  our lilv host (sv_lv2_host) under strace, its runs marked: run() makes no system
#             call at all, over each preset and blocks of 1 to 4096 frames, the example melody
#             playing into the MIDI input (--midi), which sing then sings
#   install   cmake --install --component lv2 puts the bundle alone into lib/<multiarch>/lv2 of a
#             scratch prefix, where lilv finds it and lv2apply runs it
# Each vocoding host must give sound: an RMS level above -40 dB after the first half second.
set -euo pipefail
check=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
bundle=$build/lv2/sorvenda.lv2
uri=urn:sorvenda:vocoder

fail() {
    echo "plugin_hosts_test.sh $check: $*" >&2
    # A JACK server's own account of what went wrong, when one ran.
    [ ! -f jackd.log ] || sed 's/^/jackd: /' jackd.log | tail -n 20 >&2
    exit 1
}
need() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "plugin_hosts_test.sh: $tool is not installed; scripts/deps.sh test installs it" >&2
            case "${CI:-}" in "" | false) exit 77 ;; *) exit 1 ;; esac
        fi
    done
}

work=$(mktemp -d)
pids=()
cleanup() {
    exec 3>&-
    # Only the processes this script started, newest first. One that a loaded machine keeps from
    # ending on SIGTERM (a JACK client waiting on its server) is killed after thirty seconds, so
    # that the test never hangs on it; a JACK server may take several seconds to leave its
    # registry, which a killed one leaves taken. The watcher holds none of the test's output.
    local watcher
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        (sleep 30 && kill -KILL "${pids[i]}") >/dev/null 2>&1 </dev/null &
        watcher=$!
        wait "${pids[i]}" 2>/dev/null || true
        kill "$watcher" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# The bundle alone, beside the LV2 specifications, so that no installed copy is found instead.
export LV2_PATH=$build/lv2:/usr/lib/lv2

# The file's RMS level after its first half second, and whether it lies above -40 dB.
level_of() { sox "$1" -n trim 0.5 stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }'; }
loud() { awk -v l="$1" 'BEGIN { exit !(l > 0.01) }'; }
sounds() {
    local level
    level=$(level_of "$1")
    [ -n "$level" ] && loud "$level"
}

# expect_sound FILE: the file's RMS level after its first half second lies above -40 dB.
expect_sound() {
    need sox
    local level
    level=$(level_of "$1")
    [ -n "$level" ] || fail "sox cannot read $1"
    loud "$level" || fail "$1 is silent (RMS $level)"
    echo "$1: RMS $level"
}

# The examples as one two-channel file at 48 kHz: the modulator, then the carrier looped to it.
make_inputs() {
    need sox
    sox "$source/examples/modulator.wav" -r 48000 modulator.wav
    sox "$source/examples/carrier.wav" -r 48000 carrier.wav repeat 2
    sox -M modulator.wav carrier.wav both.wav trim 0 4
}

case "$check" in
validate)
    need lv2_validate sord_validate
    status=0
    lv2_validate "$bundle"/*.ttl >validate.log 2>&1 || status=$?
    grep -v '^Skipping' validate.log || true
    [ "$status" -eq 0 ] || fail "lv2_validate failed ($status)"
    ! grep -qE '^(error|warning)' validate.log || fail "lv2_validate reports problems"
    grep -q '^Found 0 errors' validate.log || fail "lv2_validate gave no verdict"
    ;;
tools)
    need lv2ls lv2info
    # Listings go to files first: grep -q would end a pipe early, and pipefail fail it.
    lv2ls >list.txt
    grep -qx "$uri" list.txt || fail "lv2ls does not list $uri"
    lv2info "$uri" >info.txt
    cat info.txt
    grep -q 'Name: *Sorvenda Vocoder' info.txt || fail "no name"
    grep -q 'Has latency: *yes' info.txt || fail "no latency port"
    for preset in classic clear robot whisper choir sing; do
        grep -qx "[[:space:]]*$preset" info.txt || fail "preset $preset is not listed"
    done
    # Every control port has its range, and every input its default.
    awk 'function check() {
             if (control && (!low || !high || (input && !fallback))) {
                 print "port " port " lacks its range or default"; bad = 1
             }
         }
         /^[[:space:]]*Port [0-9]+:/ { check(); port = $2; control = input = low = high = fallback = 0 }
         /lv2core#ControlPort/ { control = 1 }
         /lv2core#InputPort/ { input = 1 }
         /Minimum:/ { low = 1 }
         /Maximum:/ { high = 1 }
         /Default:/ { fallback = 1 }
         END { check(); exit bad }' info.txt || fail "lv2info shows a control without its range"
    grep -A8 'Symbol: *window_ms' info.txt | grep 'Maximum: *500' >/dev/null || fail "window_ms range"
    grep -A8 'Symbol: *gate' info.txt | grep 'Default: *-120' >/dev/null || fail "gate default"
    grep -q 'lv2core#isSideChain' info.txt || fail "no side-chain input"
    grep -B3 'Symbol: *midi_in' info.txt | grep 'atom#AtomPort' >/dev/null || fail "no MIDI input"
    grep -A12 'Symbol: *midi_channel' info.txt | grep 'Maximum: *17' >/dev/null ||
        fail "midi_channel range"
    # lv2info shows no units itself; its dump of the description holds them.
    lv2info -p dump.ttl "$uri" >/dev/null
    for unit in ms pc hz db frame; do
        grep -q "units#$unit>" dump.ttl || fail "no port in units:$unit"
    done
    grep -q 'midi#MidiEvent>' dump.ttl || fail "no port takes MIDI messages"

    ;;
syscalls)
    need strace
    make_inputs
    host=$build/plugin/sv_lv2_host
    for preset in classic clear robot whisper choir sing; do
        # Single frames for a tenth of a second: every run then ends between two windows.
        for run in "1 0.1" "64 1" "4096 2"; do
            read -r block seconds <<<"$run"
            SV_LV2_HOST_MARK_RUNS=1 LV2_PATH=$build/lv2 strace -f -qq -o trace.txt "$host" \
                --in modulator=modulator.wav --in carrier=carrier.wav --preset "$preset" \
                --midi "$source/examples/melody.mid" --block "$block" --seconds "$seconds" \
                "$uri" >/dev/null ||
                fail "sv_lv2_host failed"
            # Every line between a getppid and the next getpid is a call made inside run().
            awk '/getppid\(\)/ { inside = 1; runs++; next }
                 /getpid\(\)/ { inside = 0; next }
                 inside { print; calls++ }
                 END { if (runs == 0) { print "no run() was marked"; exit 1 }; exit calls > 0 }' \
                trace.txt >inside.txt ||
                { head -20 inside.txt >&2; fail "run() made system calls ($preset, block $block)"; }
        done
    done
    # The melody reaches the plug-in: without noise, sing gives its notes, and nothing without.
    "$host" --in modulator=modulator.wav --preset sing --set noise=0 \
        --midi "$source/examples/melody.mid" --out output=sung.wav "$uri" >/dev/null
    expect_sound sung.wav
    ;;
lv2apply)
    need lv2apply
    make_inputs
    lv2apply -i both.wav -o out.wav -c window_ms 40 "$uri" || fail "lv2apply failed"
    expect_sound out.wav
    ;;
ffmpeg)
    need ffmpeg
    make_inputs
    ffmpeg -hide_banner -loglevel error -filters >filters.txt
    grep -qw lv2 filters.txt || fail "ffmpeg has no lv2 filter"
    ffmpeg -hide_banner -loglevel error -i modulator.wav -i carrier.wav -filter_complex \
        "[0:a][1:a]amerge=inputs=2,lv2=p=urn\\\\:sorvenda\\\\:vocoder:c=bands=24|noise=10" \
        -t 4 out.wav || fail "ffmpeg failed"
    expect_sound out.wav
    ;;
jalv | jalv_midi)
    need jackd jalv jack_wait jack_connect jack_simple_client jack_rec jack_lsp
    controls=(-c carrier_source=1 -c voice_1=220)
    if [ "$check" = jalv_midi ]; then
        need jack_midiseq
        controls=(-c carrier_source=6)
    fi
    # A server of this check and build tree's own, without real-time scheduling, which the dummy
    # backend needs not. JACK keeps eight servers in its registry and reclaims the entry of one
    # that died only when a server of the same name starts: a name per process would fill it.
    export JACK_DEFAULT_SERVER=sorvenda-test-$check-$(printf '%s' "$build" | cksum | cut -d' ' -f1)
    # Its clients miss their cycles when the other tests take every processor, and the server
    # then turns clients away: the server and its clients go first where the system lets them.
    first=()
    nice -n -10 true 2>/dev/null && first=(nice -n -10)
    # A long client time-out: on a loaded machine a slow cycle is late, not fatal.
    "${first[@]}" jackd --no-realtime -t 10000 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 \
        >jackd.log 2>&1 &
    pids+=($!)
    jack_wait -w -t 30 >/dev/null || { fail "the JACK server did not start"; }
    # jalv reads commands from its standard input and ends at its end: a FIFO that this script
    # holds open until it ends.
    mkfifo commands
    "${first[@]}" jalv -n vocoder "${controls[@]}" "$uri" <commands >jalv.log 2>&1 &
    pids+=($!)
    exec 3>commands
    "${first[@]}" jack_simple_client >simple.log 2>&1 &
    pids+=($!)
    # Clients of a loaded machine may take many seconds to show their ports.
    for _ in $(seq 150); do
        jack_lsp >ports.txt
        grep -qx 'vocoder:output' ports.txt && grep -qx 'jack_simple_client:output1' ports.txt &&
            break
        sleep 0.2
    done
    grep -qx 'vocoder:output' ports.txt || { cat jalv.log >&2; fail "jalv shows no output port"; }
    # A client of a server that a loaded machine keeps busy may be turned away: tried again.
    connect() {
        for _ in 1 2 3; do
            jack_connect "$1" "$2" >>connect.log 2>&1 && return
            echo "jack_connect $1 $2 was turned away; trying again" >&2
            sleep 1
        done
        cat connect.log >&2
        fail "jack_connect $1 $2 failed"
    }
    connect jack_simple_client:output1 vocoder:modulator
    connect vocoder:output system:playback_1
    if [ "$check" = jalv_midi ]; then
        grep -qx 'vocoder:midi_in' ports.txt || { cat ports.txt >&2; fail "jalv shows no MIDI input"; }
        # A fifth, C3 and G3, held for 40000 of every 48000 frames.
        "${first[@]}" jack_midiseq notes 48000 0 48 40000 0 55 40000 >midiseq.log 2>&1 &
        pids+=($!)
        for _ in $(seq 150); do
            jack_lsp >ports.txt
            grep -qx 'notes:out' ports.txt && break
            sleep 0.2
        done
        connect notes:out vocoder:midi_in
    fi
    # jalv hands JACK the plug-in's latency: 2047 samples for 67 ms windows at 48 kHz, on top of
    # the playback latency of the port it plays into.
    jack_lsp -l >latency.txt 2>lsp.log || { cat lsp.log >&2; fail "jack_lsp failed"; }
    playback() {
        awk -v port="$1" '$0 == port { found = 1; next }
                          found && /playback latency/ { gsub(/[][]/, ""); print $5; exit }' latency.txt
    }
    added=$(($(playback vocoder:output) - $(playback system:playback_1)))
    [ "$added" -eq 2047 ] || { cat latency.txt >&2; fail "JACK sees a latency of $added, not 2047"; }
    # A recording made while a loaded machine starves the server's cycles may hold only the
    # silence of late cycles: a second one then decides.
    record() {
        timeout 20 "${first[@]}" jack_rec -f out.wav -d 3 vocoder:output >rec.log 2>&1 ||
            { cat rec.log >&2; fail "jack_rec failed"; }
    }
    record
    sounds out.wav || { echo "the first recording is silent; recording again" >&2; record; }
    expect_sound out.wav
    ;;
install)
    need cmake lv2info lv2apply dpkg-architecture
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    cmake --install "$build" --component lv2 --prefix "$work/root" >install.log 2>&1 ||
        { cat install.log >&2; fail "cmake --install failed"; }
    installed=$work/root/lib/$multiarch/lv2/sorvenda.lv2
    for file in sorvenda.so manifest.ttl sorvenda.ttl presets.ttl; do
        [ -f "$installed/$file" ] || fail "$installed/$file is missing"
    done
    [ "$(find "$work/root/lib" -type f | wc -l)" -eq 4 ] || fail "the component installs other libraries"
    export LV2_PATH=$work/root/lib/$multiarch/lv2:/usr/lib/lv2
    lv2info "$uri" >info.txt
    grep -q "Bundle: *file://$installed/" info.txt || fail "lv2info does not find it installed"
    make_inputs
    lv2apply -i both.wav -o out.wav "$uri" || fail "lv2apply failed on the installed bundle"
    expect_sound out.wav
    ;;
*)
    fail "unknown check"
    ;;
esac
echo "plugin_hosts_test.sh $check: passed"
