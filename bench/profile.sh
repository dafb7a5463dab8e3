#!/usr/bin/env bash
# Where the time goes: counts the instructions of sorvenda-cli runs under callgrind (the same on
# a busy machine as on an idle one) and splits them by part of the work.
#
# Usage: bench/profile.sh [-b BUILD_DIR] [-s SECONDS] [-- CLI OPTIONS] [PROGRAM...]
#   PROGRAM  sorvenda-cli builds to compare side by side (default: BUILD_DIR/cli/sorvenda-cli)
#   -s       length of the modulator in seconds (default: 60), 44.1 kHz speech from run_e2e.sh's
#            inputs (run that first, or it is made here)
#   options after -- go to every program, e.g. -- --overlap=0
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
seconds=60
programs=()
options=()
while [ $# -gt 0 ]; do
    case "$1" in
    -b) build=$2; shift 2 ;;
    -s) seconds=$2; shift 2 ;;
    --) shift; options=("$@"); break ;;
    -h | --help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) programs+=("$1"); shift ;;
    esac
done
[ ${#programs[@]} -gt 0 ] || programs=("$build/cli/sorvenda-cli")
command -v valgrind >/dev/null || { echo "profile.sh: valgrind not found" >&2; exit 1; }

data=$build/bench-data
mkdir -p "$data"
modulator=$data/speech-44100-$seconds.wav
carrier=$data/chord-44100-$seconds.wav
if [ ! -f "$modulator" ] || [ ! -f "$carrier" ]; then
    # The long inputs give the short ones: the first SECONDS of each.
    [ -f "$data/speech-44100-600.wav" ] || bench/run_e2e.sh -b "$build" -r 1 --no-rss-check >/dev/null
    sox "$data/speech-44100-600.wav" "$modulator" trim 0 "$seconds"
    sox "$data/chord-44100-600.wav" "$carrier" trim 0 "$seconds"
fi

# The part of the work each function belongs to, first match wins.
categorize() {
    awk '
    function part(f) {
        if (f ~ /transform|butterfl|fft_forward|fft_inverse/) return "transforms";
        if (f ~ /sin|cos|fft_make_tables|fft_derive|bit_reverse|fft_make_spectrum|separation_twiddles/) return "tables: sines, cosines";
        if (f ~ /magnitude_spectrum|separate/) return "rest of the magnitude spectrum";
        if (f ~ /vocode_window|band_levels|magnitudes|scale_band/) return "band loop";
        if (f ~ /vocode_to_|to_real|to_complex|to_samples|scale_all|process_window|crossfade|slide|vocode_stream|fft_normalize|vocode_read/) return "conversions, crossfade, slide";
        if (f ~ /wave_|decode|encode|read_[lb]e|write_[lb]e|_IO_|fread|fwrite|fgetc|fputc|getc|putc/) return "sound file I/O";
        if (f ~ /mem(cpy|move|set)/) return "memory copies";
        return "other";
    }
    / \([ 0-9.]+%\) / && !/PROGRAM TOTALS/ {
        n = $1; gsub(",", "", n);
        name = $0; sub(/^[^:]*:/, "", name);
        total[part(name)] += n; all += n
    }
    END { for (p in total) printf "%s\t%d\t%d\n", p, total[p], all }'
}

results=()
for i in "${!programs[@]}"; do
    out=$data/callgrind.$i.out
    valgrind --tool=callgrind --callgrind-out-file="$out" "${programs[i]}" -q "${options[@]}" \
        "$modulator" "$carrier" "$data/profile-out.wav" 2>/dev/null
    callgrind_annotate --threshold=100 "$out" | categorize >"$data/profile.$i.txt"
    results+=("$data/profile.$i.txt")
done
rm -f "$data/profile-out.wav"

echo "instructions of one run on $seconds s of 44.1 kHz speech ${options[*]:-(defaults)}, by part"
echo
header="| part |"
rule="|---|"
for i in "${!programs[@]}"; do
    header="$header ${programs[i]} |"
    rule="$rule---:|"
done
echo "$header"
echo "$rule"
for part in "transforms" "tables: sines, cosines" "rest of the magnitude spectrum" "band loop" \
    "conversions, crossfade, slide" "sound file I/O" "memory copies" "other"; do
    line="| $part |"
    for r in "${results[@]}"; do
        line="$line $(awk -F'\t' -v p="$part" '$1 == p { printf "%.1f %%", 100 * $2 / $3; f = 1 }
            END { if (!f) printf "0.0 %%" }' "$r") |"
    done
    echo "$line"
done
line="| total instructions |"
for r in "${results[@]}"; do
    line="$line $(awk -F'\t' 'NR == 1 { printf "%.0f M", $3 / 1e6 }' "$r") |"
done
echo "$line"
