#!/usr/bin/env bash
# End-to-end benchmark: times sorvenda-cli on 10-minute inputs at four settings, beside the same
# run on FFTW 3 on one thread (sorvenda-fftw) and the run's reading and writing alone
# (sorvenda-io-floor), and checks that the outputs are byte-identical to those of the
# straightforward reference vocoder.
#
# Usage: bench/run_e2e.sh [-b BUILD_DIR] [-r RUNS] [-d DATA_DIR] [-m MINUTES] [-t THREADS]
#                         [--scaling] [--no-rss-check]
#   -b  build tree with cli/sorvenda-cli and bench/sorvenda-fftw (default: build)
#   -r  timed runs per program and setting, interleaved (default: 5, at least 5 for the table)
#   -d  where the generated inputs and the outputs go (default: BUILD_DIR/bench-data)
#   -m  length of the inputs in minutes (default: 10)
#   -t  sorvenda-cli --threads=THREADS (default: its own default)
#   --scaling  also time the defaults and 48 kHz 500 ms at 1, 2, 4 and 8 threads, interleaved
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
threads=
scaling=0
while [ $# -gt 0 ]; do
    case "$1" in
    -b) build=$2; shift 2 ;;
    -r) runs=$2; shift 2 ;;
    -d) data=$2; shift 2 ;;
    -m) minutes=$2; shift 2 ;;
    -t) threads=$2; shift 2 ;;
    --scaling) scaling=1; shift ;;
    --no-rss-check) rss_check=0; shift ;;
    -h | --help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run_e2e.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
data=${data:-$build/bench-data}
seconds=$((minutes * 60))

cli=$build/cli/sorvenda-cli
fftw=$build/bench/sorvenda-fftw
floor=$build/bench/sorvenda-io-floor
reference=$build/tests/sv_reference_vocoder
for tool in "$cli" /usr/bin/time; do
    [ -x "$tool" ] || { echo "run_e2e.sh: $tool not found (build first; scripts/deps.sh bench)" >&2; exit 1; }
done
for tool in sox espeak-ng; do
    command -v "$tool" >/dev/null || { echo "run_e2e.sh: $tool not found (scripts/deps.sh bench)" >&2; exit 1; }
done
have_fftw=0; [ -x "$fftw" ] && have_fftw=1
have_floor=0; [ -x "$floor" ] && have_floor=1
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
# Targets for the ratio to FFTW on one thread, with several threads (with one: 1.0).
targets=(0.33 1.3 0.4 1.3)
modulators=() carriers=()
for i in "${!names[@]}"; do
    make_input speech "${rates[i]}" "$seconds"
    make_input chord "${rates[i]}" "$seconds"
    modulators[i]=$(input speech "${rates[i]}" "$seconds")
    carriers[i]=$(input chord "${rates[i]}" "$seconds")
done

# --- timing ------------------------------------------------------------------------------------

# timed PROGRAM SETTING OUT: runs once, appends "seconds rss_kb" to $data/times-PROGRAM-SETTING.
# PROGRAM: cli (at -t, or its default), cliN (--threads=N), fftw or floor.
timed() {
    local program=$1 i=$2 out=$3 start end
    local -a exe
    case $program in
    cli) exe=("$cli"); [ -n "$threads" ] && exe+=("--threads=$threads") ;;
    cli*) exe=("$cli" "--threads=${program#cli}") ;;
    fftw) exe=("$fftw") ;;
    floor) exe=("$floor") ;;
    esac
    start=$EPOCHREALTIME
    # shellcheck disable=SC2086
    /usr/bin/time -f %M -o "$data/rss.txt" "${exe[@]}" -q ${options[i]} \
        "${modulators[i]}" "${carriers[i]}" "$out" 2>"$data/stderr.txt" ||
        { echo "run_e2e.sh: ${exe[0]} failed:" >&2; cat "$data/stderr.txt" >&2; exit 1; }
    end=$EPOCHREALTIME
    echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }') $(tail -n 1 "$data/rss.txt")" \
        >>"$data/times-$program-$i"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# spread FILE: the smallest and largest time as percentages of the median, "-a% +b%".
spread() {
    local m
    m=$(cut -d' ' -f1 "$1" | median)
    cut -d' ' -f1 "$1" | sort -n | awk -v m="$m" 'NR == 1 { lo = $1 } { hi = $1 } END { printf "-%.0f%% +%.0f%%", (m - lo) / m * 100, (hi - m) / m * 100 }'
}

programs=(cli)
[ $have_fftw -eq 1 ] && programs+=(fftw)
[ $have_floor -eq 1 ] && programs+=(floor)
scaled=(cli1 cli2 cli4 cli8)
rm -f "$data"/times-*
for round in $(seq 1 "$runs"); do
    echo "round $round of $runs" >&2
    order=("${programs[@]}")
    # Alternate the order so that drift on the machine hits every program alike.
    [ $((round % 2)) -eq 0 ] && order=($(printf '%s\n' "${programs[@]}" | tac))
    for i in "${!names[@]}"; do
        these=("${order[@]}")
        if [ $scaling -eq 1 ] && { [ "$i" -eq 0 ] || [ "$i" -eq 2 ]; }; then
            these+=("${scaled[@]}")
            [ $((round % 2)) -eq 0 ] && these=($(printf '%s\n' "${these[@]}" | tac))
        fi
        for program in "${these[@]}"; do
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

mb() { cut -d' ' -f2 "$1" | sort -n | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }'; }
seconds_of() { cut -d' ' -f1 "$1" | median; }

echo
echo "sorvenda-cli ${threads:+--threads=$threads }on ${minutes}-minute inputs, median of $runs interleaved runs"
echo
row='| %-13s | %5s | %7s | %7s | %5s | %9s | %7s | %5s | %5s | %7s | %5s | %6s | %-11s | %-11s |\n'
# shellcheck disable=SC2059
printf "$row" setting N "cli s" "cli rt" "MB" spread "fftw s" "MB" ratio "floor s" "/floor" target "= reference" "= fftw"
# shellcheck disable=SC2059
printf "$row" ------------- ----: ------: ------: ----: --------: ------: ----: ----: ------: ----: ------ ----------- -----------
all_met=1
for i in "${!names[@]}"; do
    cli_s=$(seconds_of "$data/times-cli-$i")
    cli_mb=$(mb "$data/times-cli-$i")
    cli_rt=$(awk -v a="$seconds" -v t="$cli_s" 'BEGIN { printf "%.0f", a / t }')
    fftw_s=- fftw_mb=- ratio=- floor_s=- over_floor=-
    target=${targets[i]}
    [ "$threads" = 1 ] && target=1.0
    if [ $have_fftw -eq 1 ]; then
        fftw_s=$(seconds_of "$data/times-fftw-$i")
        fftw_mb=$(mb "$data/times-fftw-$i")
        ratio=$(awk -v a="$cli_s" -v b="$fftw_s" 'BEGIN { printf "%.2f", a / b }')
        awk -v r="$ratio" -v t="$target" 'BEGIN { exit !(r <= t) }' || all_met=0
        fftw_s=$(printf '%.3f' "$fftw_s")
    fi
    if [ $have_floor -eq 1 ]; then
        floor_s=$(seconds_of "$data/times-floor-$i")
        over_floor=$(awk -v a="$cli_s" -v b="$floor_s" 'BEGIN { printf "%.2f", a / b }')
        floor_s=$(printf '%.3f' "$floor_s")
    fi
    # shellcheck disable=SC2059
    printf "$row" "${names[i]}" "${windows[i]}" "$(printf '%.3f' "$cli_s")" "${cli_rt}x" "$cli_mb" \
        "$(spread "$data/times-cli-$i")" "$fftw_s" "$fftw_mb" "$ratio" "$floor_s" "$over_floor" \
        "<= $target" "${identity[i]}" "${fftw_identity[i]}"
done
echo
echo "s: median wall seconds; rt: audio seconds per wall second; MB: peak RSS; spread: fastest"
echo "and slowest run against the median; ratio: cli / fftw (FFTW on one thread); floor: reading"
echo "and writing alone (sorvenda-io-floor); = reference, = fftw: output bytes identical"

if [ $scaling -eq 1 ]; then
    echo
    echo "threads, median of $runs runs interleaved with the rows above"
    for i in 0 2; do
        echo
        echo "${names[i]} (N = ${windows[i]}):"
        echo
        srow='| %7s | %7s | %7s | %5s | %9s | %8s | %7s | %-11s |\n'
        # shellcheck disable=SC2059
        printf "$srow" threads "wall s" rt MB spread "/ fftw" "/ floor" "= 1 thread"
        # shellcheck disable=SC2059
        printf "$srow" ------: ------: ------: ----: --------: -------: ------: -----------
        for program in "${scaled[@]}"; do
            t=$(seconds_of "$data/times-$program-$i")
            r=- f=-
            [ $have_fftw -eq 1 ] && r=$(awk -v a="$t" -v b="$(seconds_of "$data/times-fftw-$i")" 'BEGIN { printf "%.2f", a / b }')
            [ $have_floor -eq 1 ] && f=$(awk -v a="$t" -v b="$(seconds_of "$data/times-floor-$i")" 'BEGIN { printf "%.2f", a / b }')
            # shellcheck disable=SC2059
            printf "$srow" "${program#cli}" "$(printf '%.3f' "$t")" \
                "$(awk -v a="$seconds" -v t="$t" 'BEGIN { printf "%.0fx", a / t }')" \
                "$(mb "$data/times-$program-$i")" "$(spread "$data/times-$program-$i")" "$r" "$f" \
                "$(same "$data/out-$program-$i.wav" "$data/out-cli1-$i.wav")"
        done
    done
fi

if [ $rss_check -eq 1 ]; then
    make_input speech 44100 60
    make_input speech 44100 3600
    short=$(input speech 44100 60)
    long=$(input speech 44100 3600)
    rss() {
        /usr/bin/time -f %M -o "$data/rss.txt" "$cli" -q --threads=8 "$1" "${carriers[0]}" \
            "$data/out-rss.wav"
        awk '{ printf "%.1f", $1 / 1024 }' "$data/rss.txt"
    }
    echo
    short_mb=$(rss "$short")
    long_mb=$(rss "$long")
    echo "peak RSS at the defaults with 8 threads: 1-minute input $short_mb MB, 60-minute input $long_mb MB" \
        "(target: <= 16 MB, the same for both)"
    rm -f "$data/out-rss.wav"
fi

[ $have_fftw -eq 1 ] || echo "(sorvenda-fftw not built: install libfftw3-dev for the comparison)"
[ $have_reference -eq 1 ] || echo "(reference vocoder not built: no byte-identity check)"
if [ $have_fftw -eq 1 ]; then
    [ $all_met -eq 1 ] && echo "all speed targets met" || echo "speed targets NOT met"
fi
