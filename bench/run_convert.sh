#!/usr/bin/env bash
# Conversion benchmark of sorvenda-cli: each format as the modulator beside its decoder alone
# (ffmpeg decoding the same file to nothing, with its own decoder and with the library the run
# decodes with where ffmpeg has it) and beside the classic run; the classic run beside its floor
# (sorvenda-io-floor, its reading and writing alone) and its windows' work on one thread; carriers of one sample against
# carriers of one second, classic and FLAC; the peak memory of every run and of a long FLAC.
#
# Usage: bench/run_convert.sh [-b BUILD_DIR] [-r RUNS] [-m MINUTES] [-t THREADS] [-o OLD_CLI]
#                             [-l HOURS]
#   -b  build tree with cli/sorvenda-cli and bench/sorvenda-io-floor (default: build)
#   -r  timed runs per case, interleaved (default: 7)
#   -m  length of the modulators in minutes (default: 10)
#   -t  sorvenda-cli --threads=THREADS (default: its own default)
#   -o  an earlier sorvenda-cli, timed on every format beside this one (default: none)
#   -l  length in hours of the long FLAC for the memory check (default: 3; 0 skips it)
#
# Every case runs sorvenda-cli -q at its defaults, the output to RIFF WAVE; the carrier is a
# sawtooth chord as long as the modulator (a classic file) unless the case names another. The
# inputs are made once in BUILD_DIR/bench-data/convert from espeak-ng speech (sox, ffmpeg).
# The table gives medians; compare timings only as ratios within one run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build runs=7 minutes=10 threads='' old='' hours=3
while [ $# -gt 0 ]; do
    case "$1" in
    -b) build=$2; shift 2 ;;
    -r) runs=$2; shift 2 ;;
    -m) minutes=$2; shift 2 ;;
    -t) threads=$2; shift 2 ;;
    -o) old=$2; shift 2 ;;
    -l) hours=$2; shift 2 ;;
    -h | --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run_convert.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
cli=$build/cli/sorvenda-cli
floor=$build/bench/sorvenda-io-floor
data=$build/bench-data/convert
for tool in "$cli" "$floor" /usr/bin/time; do
    [ -x "$tool" ] || { echo "run_convert.sh: $tool not found (build first; scripts/deps.sh bench)" >&2; exit 1; }
done
for tool in sox soxi ffmpeg espeak-ng; do
    command -v "$tool" >/dev/null || { echo "run_convert.sh: $tool not found (scripts/deps.sh bench)" >&2; exit 1; }
done
mkdir -p "$data"
seconds=$((minutes * 60))

# --- inputs ------------------------------------------------------------------------------------

make() { # OUT COMMAND...: runs the command (which writes $part) unless OUT exists
    local out=$1
    shift
    [ -f "$out" ] && return
    echo "making $out" >&2
    part=$out.part
    "$@"
    mv "$part" "$out"
}
speech=$data/speech-$seconds.wav
if [ ! -f "$speech" ]; then
    espeak-ng -s 160 -w "$data/one.wav" "When the sunlight strikes raindrops in the air, they act \
as a prism and form a rainbow. The rainbow is a division of white light into many colours."
    repeats=$(awk -v l="$seconds" -v o="$(soxi -D "$data/one.wav")" 'BEGIN { print int(l / o) + 1 }')
    sox -R -D "$data/one.wav" -r 44100 -b 16 -t wav "$speech.part" repeat "$repeats" trim 0 "$seconds"
    mv "$speech.part" "$speech"
fi
chord=$data/chord-$seconds.wav
make "$chord" sox -R -D -n -r 44100 -b 16 -c 1 -t wav "$chord.part" synth "$seconds" \
    sawtooth 110 sawtooth 138.59 sawtooth 164.81 sawtooth 220 remix 1-4 gain -6
make "$data/chord-1s.wav" sox -R -D "$chord" -t wav "$data/chord-1s.wav.part" trim 0 1
make "$data/chord-1s.flac" sox -R -D "$chord" -t flac "$data/chord-1s.flac.part" trim 0 1
make "$data/chord-1.wav" sox -R -D "$chord" -t wav "$data/chord-1.wav.part" trim 100s 1s
make "$data/chord-1.flac" sox -R -D "$chord" -t flac "$data/chord-1.flac.part" trim 100s 1s
# Stereo: the speech on the left, half of it inverted on the right.
stereo() { sox -R -D "$speech" -t wav - remix 1 1v-0.5; }
ff() { stereo | ffmpeg -nostdin -v error -y -i - "$@"; }
make "$data/speech-$seconds.flac" bash -c "$(declare -f stereo); speech='$speech'; stereo | sox -t wav - -t flac '$data/speech-$seconds.flac.part'"
make "$data/speech-$seconds.mp3" bash -c "$(declare -f stereo ff); speech='$speech'; ff -c:a libmp3lame -b:a 128k -f mp3 '$data/speech-$seconds.mp3.part'"
make "$data/speech-$seconds.opus" bash -c "$(declare -f stereo ff); speech='$speech'; ff -c:a libopus -b:a 96k -f ogg '$data/speech-$seconds.opus.part'"
make "$data/speech-$seconds.ogg" sox -R -D "$speech" -t ogg -C 5 "$data/speech-$seconds.ogg.part"
make "$data/speech-24-$seconds.wav" bash -c "$(declare -f stereo); speech='$speech'; stereo | sox -t wav - -b 24 -t wav '$data/speech-24-$seconds.wav.part'"
make "$data/speech-float-$seconds.wav" sox -R -D "$speech" -e floating-point -b 32 -t wav "$data/speech-float-$seconds.wav.part"

# The cases: a name, the modulator and the carrier. The first seven are the formats (the decoder
# alone is timed on each converted one), the last four the short carriers.
names=(classic flac mp3 opus vorbis stereo24 float carrier-1s carrier-1 flac-1s flac-1)
at=$data/speech
modulators=("$speech" "$at-$seconds.flac" "$at-$seconds.mp3" "$at-$seconds.opus" "$at-$seconds.ogg"
            "$at-24-$seconds.wav" "$at-float-$seconds.wav" "$speech" "$speech" "$speech" "$speech")
carriers=("$chord" "$chord" "$chord" "$chord" "$chord" "$chord" "$chord" "$data/chord-1s.wav"
          "$data/chord-1.wav" "$data/chord-1s.flac" "$data/chord-1.flac")
formats=7
# ffmpeg decodes Opus and Vorbis with its own decoders by default; the run decodes them with
# libopus and libvorbis (through libsndfile), which ffmpeg also has: those are timed too, as the
# decoder the run itself waits for.
libraries=("" "" "" libopus libvorbis "" "")

# --- timing ------------------------------------------------------------------------------------

stamp() { # FILE COMMAND...: one run, "seconds rss_kb" appended to FILE
    local file=$1 start end
    shift
    start=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$data/rss.txt" "$@" 2>"$data/stderr.txt" ||
        { echo "run_convert.sh: $* failed:" >&2; cat "$data/stderr.txt" >&2; exit 1; }
    end=$EPOCHREALTIME
    echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }') $(tail -n 1 "$data/rss.txt")" >>"$file"
}
run() { # KIND INDEX: one timed run of a case: new (this build), old, decoder or floor
    local -a exe=("$cli")
    case $1 in
    decoder)
        stamp "$data/times-decoder-$2" ffmpeg -nostdin -v error -i "${modulators[$2]}" -f null -
        return ;;
    library)
        stamp "$data/times-library-$2" ffmpeg -nostdin -v error -c:a "${libraries[$2]}" \
            -i "${modulators[$2]}" -f null -
        return ;;
    floor)
        stamp "$data/times-floor" "$floor" -q "$speech" "$chord" "$data/out.wav"
        return ;;
    one)
        stamp "$data/times-one" "$cli" -q --threads=1 "$speech" "$chord" "$data/out.wav"
        return ;;
    old) exe=("$old") ;;
    esac
    [ -n "$threads" ] && exe+=("--threads=$threads")
    stamp "$data/times-$1-$2" "${exe[@]}" -q "${modulators[$2]}" "${carriers[$2]}" "$data/out.wav"
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
time_of() { cut -d' ' -f1 "$data/times-$1" | median; }
mb_of() { cut -d' ' -f2 "$data/times-$1" | sort -n | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print r <= t ? "met" : "missed" }'; }

rm -f "$data"/times-*
jobs=("floor 0" "one 0")
for i in "${!names[@]}"; do
    jobs+=("new $i")
    # The earlier build only on the formats: it played a short carrier many times slower.
    [ -n "$old" ] && [ "$i" -lt $formats ] && jobs+=("old $i")
    [ "$i" -gt 0 ] && [ "$i" -lt $formats ] && jobs+=("decoder $i")
    [ "$i" -lt $formats ] && [ -n "${libraries[$i]}" ] && jobs+=("library $i")
done
for round in $(seq 1 "$runs"); do
    echo "round $round of $runs" >&2
    # Every other round in the reverse order, so that drift on the machine hits every case alike.
    order=("${jobs[@]}")
    [ $((round % 2)) -eq 0 ] && mapfile -t order < <(printf '%s\n' "${jobs[@]}" | tac)
    for job in "${order[@]}"; do
        # shellcheck disable=SC2086
        run $job
    done
done
rm -f "$data/out.wav"

# --- tables ------------------------------------------------------------------------------------

before_head() { [ -n "$old" ] && printf ' %s |' "$1"; true; }
classic=$(time_of new-0)
echo
echo "Each format as the modulator: the run beside the slower of the decoder alone and the"
echo "classic run ($(printf "%.3f" "$classic") s); target <= 1.3. MB: the run's peak RSS. The"
echo "decoder is ffmpeg's own, and where ffmpeg has it the library the run decodes with (lib s),"
echo "which the ratio then takes."
printf '| %-8s | %6s | %5s | %9s | %5s | %12s | %6s |%s\n' modulator "run s" MB "decoder s" "lib s" \
    "/ the slower" target "$(before_head "before s")"
printf '| %-8s | %6s | %5s | %9s | %5s | %12s | %6s |%s\n' -------- -----: ----: --------: ----: \
    -----------: ------ "$(before_head -------:)"
for ((i = 0; i < formats; i++)); do
    t=$(time_of "new-$i")
    dec=- lib=- rel=- target=-
    if [ "$i" -gt 0 ]; then
        dec=$(time_of "decoder-$i")
        own=$dec
        if [ -n "${libraries[$i]}" ]; then
            own=$(time_of "library-$i")
            lib=$(printf '%.3f' "$own")
        fi
        rel=$(ratio "$t" "$(awk -v a="$own" -v b="$classic" 'BEGIN { print (a > b ? a : b) }')")
        target=$(verdict "$rel" 1.3)
        dec=$(printf '%.3f' "$dec")
    fi
    before=
    [ -n "$old" ] && before=$(printf ' %8.3f |' "$(time_of "old-$i")")
    printf '| %-8s | %6.3f | %5s | %9s | %5s | %12s | %6s |%s\n' "${names[i]}" "$t" \
        "$(mb_of "new-$i")" "$dec" "$lib" "$rel" "$target" "$before"
done

floor_s=$(time_of floor)
one_s=$(time_of one)
rel=$(ratio "$classic" "$floor_s")
# sorvenda-cli's own default: the processors it may run on, at most 8.
count=${threads:-$(nproc)}
[ "$count" -gt 8 ] && [ -z "$threads" ] && count=8
even=$(ratio "$(awk -v a="$one_s" -v n="$count" 'BEGIN { print a / n }')" "$floor_s")
echo
echo "The classic run beside its floor, its reading and writing alone; target <= 1.05. The run"
echo "on one thread is its windows' work; spread evenly over $count threads it would stand at"
echo "\"even / floor\" times the floor, the least the run on $count threads can reach."
printf '| %6s | %7s | %7s | %6s | %12s | %12s |\n' "run s" "floor s" "/ floor" target \
    "1 thread s" "even / floor"
printf '| %6s | %7s | %7s | %6s | %12s | %12s |\n' -----: ------: ------: ------ -----------: \
    -----------:
printf '| %6.3f | %7.3f | %7s | %6s | %12.3f | %12s |\n' "$classic" "$floor_s" "$rel" \
    "$(verdict "$rel" 1.05)" "$one_s" "$even"

echo
echo "A carrier of one sample beside one of one second; target <= 2"
printf '| %-7s | %7s | %10s | %5s | %6s |\n' carrier "1 s: s" "1 sample s" ratio target
printf '| %-7s | %7s | %10s | %5s | %6s |\n' ------- ------: ---------: ----: ------
for pair in "classic 7 8" "FLAC 9 10"; do
    read -r kind second one <<<"$pair"
    a=$(time_of "new-$second")
    b=$(time_of "new-$one")
    rel=$(ratio "$b" "$a")
    printf '| %-7s | %7.3f | %10.3f | %5s | %6s |\n' "$kind" "$a" "$b" "$rel" "$(verdict "$rel" 2)"
done

# --- memory of a long FLAC ---------------------------------------------------------------------

if [ "$hours" != 0 ]; then
    echo
    long=$data/long-$hours.flac short=$data/short.flac
    make "$short" sox -R -D "$speech" -r 48000 -c 2 -b 24 -t flac "$short.part" trim 0 60
    if [ ! -f "$long" ]; then
        echo "making $long" >&2
        reps=$(awk -v h="$hours" -v l="$seconds" 'BEGIN { print int(h * 3600 / l) + 1 }')
        sox -R -D "$speech" -r 48000 -c 2 -b 24 -t flac "$long.part" repeat "$reps" trim 0 "$((hours * 3600))"
        mv "$long.part" "$long"
    fi
    for f in "$short" "$long"; do
        /usr/bin/time -f '%M %e' -o "$data/rss.txt" "$cli" -q "$f" "$chord" "$data/out.wav"
        read -r kb wall <"$data/rss.txt"
        echo "$(basename "$f") ($(soxi -d "$f")): peak RSS $(awk -v r="$kb" 'BEGIN { printf "%.1f", r / 1024 }') MB, $wall s"
    done
    rm -f "$data/out.wav"
fi
