#!/usr/bin/env bash
# End-to-end benchmark: times sorvenda-cli on 10-minute inputs at four settings, beside the same
# run on FFTW 3 (sorvenda-fftw), and checks that the outputs are byte-identical to those of the
# straightforward reference vocoder.
#
# Usage: bench/run_e2e.sh [-b BUILD_DIR] [-r RUNS] [-d DATA_DIR] [-m MINUTES] [--no-rss-check]
#   -b  build tree with cli/sorvenda-cli and bench/sorvenda-fftw (default: build)
#   -r  timed runs per program and setting, interleaved (default: 5, at least 5 for the table)
#   -d  where the generated inputs and the outputs go (default: BUILD_DIR/bench-data)
#   -m  length of the inputs in minutes (default: 10)
#   --no-rss-check  skip the 1-minute against 60-minute peak memory comparison
#
# The inputs are made once (espeak-ng speech repeated to length, a sawtooth chord from sox) and
# are the same on every machine with the same tools; they are remade when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
runs=5
data=
minutes=10
rss_check=1
while [ $# -gt 0 ]; do
    case "$1" in
    -b) build=$2; shift 2 ;;
    -r) runs=$2; shift 2 ;;
    -d) data=$2; shift 2 ;;
    -m) minutes=$2; shift 2 ;;
    --no-rss-check) rss_check=0; shift ;;
    -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run_e2e.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
data=${data:-$build/bench-data}
seconds=$((minutes * 60))

cli=$build/cli/sorvenda-cli
fftw=$build/bench/sorvenda-fftw
reference=$build/tests/sv_reference_vocoder
for tool in "$cli" /usr/bin/time; do
    [ -x "$tool" ] || { echo "run_e2e.sh: $tool not found (build first; scripts/deps.sh bench)" >&2; exit 1; }
done
for tool in sox espeak-ng; do
    command -v "$tool" >/dev/null || { echo "run_e2e.sh: $tool not found (scripts/deps.sh bench)" >&2; exit 1; }
done
have_fftw=0; [ -x "$fftw" ] && have_fftw=1
have_reference=0; [ -x "$reference" ] && have_reference=1
mkdir -p "$data"

# --- inputs ------------------------------------------------------------------------------------

text="When the sunlight strikes raindrops in the air, they act as a prism and form a rainbow. \
The rainbow is a division of white light into many beautiful colours. These take the shape of \
a long round arch, with its path high above, and its two ends apparently beyond the horizon."

# speech RATE SECONDS OUT: the spoken text with a short pause, repeated to exactly SECONDS.
speech() {
    local rate=$1 length=$2 out=$3
    if [ ! -f "$data/speech.wav" ]; then
        espeak-ng -s 160 -w "$data/speech.raw.wav" "$text"
        sox -R -D "$data/speech.raw.wav" "$data/speech.wav" pad 0 0.4
        rm -f "$data/speech.raw.wav"
    fi
    local one repeats
    one=$(soxi -D "$data/speech.wav")
    repeats=$(awk -v l="$length" -v o="$one" 'BEGIN { print int(l / o) + 1 }')
    sox -R -D "$data/speech.wav" -r "$rate" -b 16 "$out" repeat "$repeats" trim 0 "$length"
}

# chord RATE SECONDS OUT: four sawtooth voices mixed to one channel.
chord() {
    local rate=$1 length=$2 out=$3
    local voices=${out%.wav}.4ch.wav
    sox -R -D -n -r "$rate" -b 16 -c 4 "$voices" \
        synth "$length" sawtooth 110 sawtooth 138.59 sawtooth 164.81 sawtooth 220
    sox -R -D "$voices" -c 1 "$out" remix 1-4 gain -3
    rm -f "$voices"
}

# input KIND RATE SECONDS: the path of that input, made first when missing.
input() { echo "$data/$1-$2-$3.wav"; }
make_input() {
    local out part
    out=$(input "$@")
    part=${out%.wav}.part.wav
    if [ ! -f "$out" ]; then
        echo "making $out" >&2
        "$1" "$2" "$3" "$part"
        mv "$part" "$out"
    fi
}

# --- settings ----------------------------------------------------------------------------------

names=("defaults" "8 kHz" "48 kHz 500 ms" "overlap 0")
rates=(44100 8000 48000 44100)
options=("" "" "--window-ms=500" "--overlap=0")
windows=(2048 512 16384 2048)
targets=(1.3 1.3 1.6 1.3)
modulators=() carriers=()
for i in "${!names[@]}"; do
    make_input speech "${rates[i]}" "$seconds"
    make_input chord "${rates[i]}" "$seconds"
    modulators[i]=$(input speech "${rates[i]}" "$seconds")
    carriers[i]=$(input chord "${rates[i]}" "$seconds")
done

# --- timing ------------------------------------------------------------------------------------

# timed PROGRAM SETTING OUT: runs once, appends "seconds rss_kb" to $data/times-PROGRAM-SETTING.
timed() {
    local program=$1 i=$2 out=$3 exe start end
    exe=$cli; [ "$program" = fftw ] && exe=$fftw
    # shellcheck disable=SC2086
    start=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$data/rss.txt" "$exe" -q ${options[i]} \
        "${modulators[i]}" "${carriers[i]}" "$out" 2>"$data/stderr.txt" ||
        { echo "run_e2e.sh: $exe failed:" >&2; cat "$data/stderr.txt" >&2; exit 1; }
    end=$EPOCHREALTIME
    echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }') $(tail -n 1 "$data/rss.txt")" \
        >>"$data/times-$program-$i"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

programs=(cli)
[ $have_fftw -eq 1 ] && programs+=(fftw)
rm -f "$data"/times-*
for round in $(seq 1 "$runs"); do
    echo "round $round of $runs" >&2
    order=("${programs[@]}")
    # Alternate which program goes first so that drift on the machine hits both alike.
    [ $((round % 2)) -eq 0 ] && [ ${#programs[@]} -eq 2 ] && order=(fftw cli)
    for i in "${!names[@]}"; do
        for program in "${order[@]}"; do
            timed "$program" "$i" "$data/out-$program-$i.wav"
        done
    done
done

# --- byte identity -----------------------------------------------------------------------------

# same A B: "yes" when the files are identical, else how many bytes differ.
same() {
    if cmp -s "$1" "$2"; then
        echo yes
    else
        local differ
        differ=$(cmp -l "$1" "$2" 2>/dev/null | wc -l)
        echo "no ($differ bytes)"
    fi
}

identity=() fftw_identity=()
for i in "${!names[@]}"; do
    if [ $have_reference -eq 1 ]; then
        # shellcheck disable=SC2086
        "$reference" ${options[i]} "${modulators[i]}" "${carriers[i]}" "$data/out-reference-$i.wav"
        identity[i]=$(same "$data/out-cli-$i.wav" "$data/out-reference-$i.wav")
    else
        identity[i]="n/a"
    fi
    fftw_identity[i]="n/a"
    [ $have_fftw -eq 1 ] && fftw_identity[i]=$(same "$data/out-cli-$i.wav" "$data/out-fftw-$i.wav")
done

# --- table -------------------------------------------------------------------------------------

echo
echo "sorvenda-cli on ${minutes}-minute inputs, median of $runs interleaved runs"
echo
row='| %-13s | %5s | %7s | %7s | %5s | %7s | %7s | %5s | %5s | %6s | %-11s | %-11s |\n'
# shellcheck disable=SC2059
printf "$row" setting N "cli s" "cli rt" "MB" "fftw s" "fftw rt" "MB" ratio target "= reference" "= fftw"
# shellcheck disable=SC2059
printf "$row" ------------- ----: ------: ------: ----: ------: ------: ----: ----: ------ ----------- -----------
all_met=1
for i in "${!names[@]}"; do
    cli_s=$(cut -d' ' -f1 "$data/times-cli-$i" | median)
    cli_mb=$(cut -d' ' -f2 "$data/times-cli-$i" | sort -n | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }')
    cli_rt=$(awk -v a="$seconds" -v t="$cli_s" 'BEGIN { printf "%.0f", a / t }')
    fftw_s=- fftw_rt=- fftw_mb=- ratio=-
    if [ $have_fftw -eq 1 ]; then
        fftw_s=$(cut -d' ' -f1 "$data/times-fftw-$i" | median)
        fftw_mb=$(cut -d' ' -f2 "$data/times-fftw-$i" | sort -n | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }')
        fftw_rt=$(awk -v a="$seconds" -v t="$fftw_s" 'BEGIN { printf "%.0f", a / t }')
        ratio=$(awk -v a="$cli_s" -v b="$fftw_s" 'BEGIN { printf "%.2f", a / b }')
        awk -v r="$ratio" -v t="${targets[i]}" 'BEGIN { exit !(r <= t) }' || all_met=0
        fftw_s=$(printf '%.3f' "$fftw_s")
    fi
    # shellcheck disable=SC2059
    printf "$row" "${names[i]}" "${windows[i]}" "$(printf '%.3f' "$cli_s")" "${cli_rt}x" "$cli_mb" \
        "$fftw_s" "${fftw_rt}x" "$fftw_mb" "$ratio" "<= ${targets[i]}" "${identity[i]}" \
        "${fftw_identity[i]}"
done
echo
echo "s: median wall seconds; rt: audio seconds per wall second; MB: peak RSS;"
echo "ratio: cli / fftw; = reference, = fftw: output bytes identical to that program's"

if [ $rss_check -eq 1 ]; then
    make_input speech 44100 60
    make_input speech 44100 3600
    short=$(input speech 44100 60)
    long=$(input speech 44100 3600)
    rss() {
        /usr/bin/time -f %M -o "$data/rss.txt" "$cli" -q "$1" "${carriers[0]}" "$data/out-rss.wav"
        awk '{ printf "%.1f", $1 / 1024 }' "$data/rss.txt"
    }
    echo
    short_mb=$(rss "$short")
    long_mb=$(rss "$long")
    echo "peak RSS at the defaults: 1-minute input $short_mb MB, 60-minute input $long_mb MB" \
        "(target: <= 8 MB, the same for both)"
    rm -f "$data/out-rss.wav"
fi

[ $have_fftw -eq 1 ] || echo "(sorvenda-fftw not built: install libfftw3-dev for the comparison)"
[ $have_reference -eq 1 ] || echo "(reference vocoder not built: no byte-identity check)"
if [ $have_fftw -eq 1 ]; then
    [ $all_met -eq 1 ] && echo "all speed targets met" || echo "speed targets NOT met"
fi
