#!/usr/bin/env bash
# What the sound shaping options cost: sorvenda-cli at the default window (67 ms, N = 2048 at
# 44.1 kHz) on a few minutes of espeak-ng speech and a sox sawtooth chord, classic against the
# shaping options all on, runs interleaved; prints the median wall time of each and its ratio to
# the classic run of the same build. With -o, the classic run of another sorvenda-cli (one built
# before the options, that knows --threads) is timed beside it, to show that the classic path
# did not slow.
#
# -t sets the threads of every run (default 1: the work itself; more threads leave the reading
# side, where the noise and the synthesised carrier are made, the larger share).
#
# Usage: bench/shaping_cost.sh [-b BUILD] [-o OTHER_CLI] [-r RUNS] [-m MINUTES] [-t THREADS]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
other=
runs=7
minutes=3
threads=1
while getopts "b:o:r:m:t:h" flag; do
    case $flag in
    b) build=$(cd "$OPTARG" && pwd) ;;
    o) other=$OPTARG ;;
    r) runs=$OPTARG ;;
    m) minutes=$OPTARG ;;
    t) threads=$OPTARG ;;
    h)
        sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *) exit 2 ;;
    esac
done
cli=$build/cli/sorvenda-cli
[[ -x $cli ]] || {
    echo "shaping_cost.sh: $cli is missing; build first" >&2
    exit 1
}

data=$build/shaping-cost-data
mkdir -p "$data"
speech=$data/speech-$minutes.wav
carrier=$data/carrier.wav
if [[ ! -s $speech ]]; then
    espeak-ng -v en -s 160 -w "$data/one.wav" \
        "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore."
    seconds=$((minutes * 60))
    sox -R -D "$data/one.wav" -b 16 -c 1 -r 44100 "$speech" repeat 200 trim 0 "$seconds" gain -n -1
    rm -f "$data/one.wav"
fi
if [[ ! -s $carrier ]]; then
    sox -R -D -r 44100 -c 4 -n -b 16 -c 1 "$carrier" \
        synth 4 sawtooth 110 sawtooth 138.59 sawtooth 164.81 sawtooth 220 remix 1-4 gain -n -1
fi

shaping=(--band-spacing=log --low-hz=80 --high-hz=10000 --analysis-window=hann --noise=20)
names=("classic" "all but the gate" "all, file carrier" "all, synthesised carrier")
commands=(
    "$cli -q --threads=$threads $speech $carrier $data/out.wav"
    "$cli -q --threads=$threads ${shaping[*]} $speech $carrier $data/out.wav"
    "$cli -q --threads=$threads ${shaping[*]} --gate=-60 $speech $carrier $data/out.wav"
    "$cli -q --threads=$threads ${shaping[*]} --gate=-60 --carrier-synth=saw:110,138.59,164.81,220 -y $speech $data/out.wav"
)
if [[ -n $other ]]; then
    names+=("classic, $other")
    commands+=("$other -q --threads=$threads $speech $carrier $data/out.wav")
fi

# Wall time and processor time (user + system, all threads) of each run, interleaved, each
# round starting one further along, so that no run always follows the same one.
declare -A walls cpus
TIMEFORMAT="%R %U %S"
count=${#commands[@]}
for ((run = 0; run < runs; ++run)); do
    for ((k = 0; k < count; ++k)); do
        i=$(((run + k) % count))
        read -r wall user system < <({ time ${commands[$i]}; } 2>&1)
        walls[$i]+="$wall "
        cpus[$i]+="$(echo "$user + $system" | bc) "
    done
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
wall_base=$(echo "${walls[0]}" | median)
cpu_base=$(echo "${cpus[0]}" | median)
echo "| run ($minutes min of speech, N = 2048, $threads thread(s), $runs runs) | wall s | ratio | processor s | ratio |"
echo "|---|---:|---:|---:|---:|"
for i in "${!commands[@]}"; do
    w=$(echo "${walls[$i]}" | median)
    c=$(echo "${cpus[$i]}" | median)
    printf "| %s | %.3f | %.2f | %.3f | %.2f |\n" "${names[$i]}" "$w" "$(echo "$w / $wall_base" | bc -l)" \
        "$c" "$(echo "$c / $cpu_base" | bc -l)"
done
