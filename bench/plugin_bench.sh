#!/usr/bin/env bash
# The LV2 plug-in beside MDA Vocoder (mda-lv2) and Calf Vocoder (calf-plugins), all at 16 bands,
# in one host (build/plugin/sv_lv2_host, which times every run()), on 10 minutes of espeak-ng
# speech and a sox sawtooth chord at 48 kHz, at blocks of 64, 256 and 1024 samples.
#
# Usage: bench/plugin_bench.sh [-b BUILD_DIR] [-r ROUNDS] [-d DATA_DIR] [-m MINUTES]
#   -b  build tree with plugin/sv_lv2_host and lv2/sorvenda.lv2 (default: build)
#   -r  rounds, each running every plug-in and block size once, interleaved (default: 3)
#   -d  where the generated inputs go (default: BUILD_DIR/bench-data)
#   -m  length of the inputs in minutes (default: 10)
#
# Per plug-in and block size it prints the mean cost of one second of audio (the processor time
# of run() alone, the median over the rounds), its ratio to MDA Vocoder's at the same block size,
# and the slowest single run() (the least of the rounds' slowest, the one the rest of the machine
# disturbed least) in processor time against the block's real-time budget, and in wall time. On a
# shared machine the wall time holds whatever other programs took meanwhile; the processor time
# is the plug-in's own. (A real-time priority would not help: the kernel throttles a thread that
# keeps one for a whole second.)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
rounds=3
data=
minutes=10
while [ $# -gt 0 ]; do
    case "$1" in
    -b) build=$2; shift 2 ;;
    -r) rounds=$2; shift 2 ;;
    -d) data=$2; shift 2 ;;
    -m) minutes=$2; shift 2 ;;
    -h | --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "plugin_bench.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
data=${data:-$build/bench-data}
seconds=$((minutes * 60))
rate=48000

host=$build/plugin/sv_lv2_host
[ -x "$host" ] || { echo "plugin_bench.sh: $host not found (build first)" >&2; exit 1; }
for tool in sox espeak-ng; do
    command -v "$tool" >/dev/null || { echo "plugin_bench.sh: $tool not found (scripts/deps.sh bench)" >&2; exit 1; }
done
export LV2_PATH=$(cd "$build" && pwd)/lv2:/usr/lib/lv2
mkdir -p "$data"

speech=$data/plugin-speech-$rate-$seconds.wav
chord=$data/plugin-chord-$rate-$seconds.wav
if [ ! -f "$speech" ]; then
    espeak-ng -s 160 -w "$data/plugin-one.wav" "When the sunlight strikes raindrops in the air, \
they act as a prism and form a rainbow. The rainbow is a division of white light into many \
beautiful colours. These take the shape of a long round arch, with its path high above, and its \
two ends apparently beyond the horizon."
    one=$(soxi -D "$data/plugin-one.wav")
    repeats=$(awk -v l="$seconds" -v o="$one" 'BEGIN { print int(l / (o + 0.4)) + 1 }')
    sox -R -D "$data/plugin-one.wav" -r $rate -b 16 "$speech.part.wav" pad 0 0.4 repeat "$repeats" \
        trim 0 "$seconds"
    mv "$speech.part.wav" "$speech"
    rm -f "$data/plugin-one.wav"
fi
if [ ! -f "$chord" ]; then
    sox -R -D -n -r $rate -b 16 "$chord.part.wav" synth "$seconds" sawtooth 110 sawtooth 138.59 \
        sawtooth 164.81 sawtooth 220 remix 1-4 gain -3
    mv "$chord.part.wav" "$chord"
fi

# Each plug-in with its inputs wired as it takes them, at 16 bands.
names=("Sorvenda, classic" "Sorvenda, clear" "MDA Vocoder" "Calf Vocoder")
uris=(urn:sorvenda:vocoder urn:sorvenda:vocoder http://drobilla.net/plugins/mda/Vocoder
      http://calf.sourceforge.net/plugins/Vocoder)
wiring=("--preset classic --in modulator=$speech --in carrier=$chord"
        "--preset clear --in modulator=$speech --in carrier=$chord"
        "--set mod_in=0 --set quality=1 --in left_in=$speech --in right_in=$chord"
        "--set bands=2 --in sidechain=$speech --in in_l=$chord --in in_r=$chord")
blocks=(64 256 1024)

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for round in $(seq "$rounds"); do
    for b in "${blocks[@]}"; do
        for i in "${!names[@]}"; do
            echo "round $round: ${names[i]}, blocks of $b" >&2
            # shellcheck disable=SC2086
            line=$("$host" --time --block "$b" ${wiring[i]} "${uris[i]}" |
                grep '^runs ')
            echo "$i $b $line" >>"$results"
        done
    done
done

# median VALUES...: the middle one (the lower of the two middle ones for an even count).
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
least() { printf '%s\n' "$@" | sort -g | head -1; }
field() { awk -v i="$1" -v b="$2" -v f="$3" '$1 == i && $2 == b { for (k = 3; k < NF; k++) if ($k == f) print $(k + 1) }' "$results"; }

echo
echo "| plug-in | block | ms per s of audio | / MDA | slowest run() µs | / budget | slowest, wall µs |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for b in "${blocks[@]}"; do
    # shellcheck disable=SC2046
    mda=$(median $(field 2 "$b" cpu_per_audio_second))
    for i in "${!names[@]}"; do
        # shellcheck disable=SC2046
        cost=$(median $(field "$i" "$b" cpu_per_audio_second))
        # shellcheck disable=SC2046
        slowest=$(least $(field "$i" "$b" cpu_slowest))
        # shellcheck disable=SC2046
        wall=$(least $(field "$i" "$b" slowest))
        awk -v n="${names[i]}" -v b="$b" -v c="$cost" -v m="$mda" -v s="$slowest" -v w="$wall" \
            -v r=$rate 'BEGIN { printf "| %s | %d | %.2f | %.2f | %.0f | %.2f | %.0f |\n", n, b,
                                c * 1000, c / m, s * 1e6, s / (b / r), w * 1e6 }'
    done
done
echo
echo "Targets: Sorvenda classic at most 0.5 of MDA, clear at most 1.0; slowest run() at blocks of" \
    "64 below 0.25 of the budget (64 / $rate s)."
