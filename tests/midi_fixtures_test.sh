#!/usr/bin/env bash
# The MIDI files the tests and the example read are what their scripts write with mido: each
# script is run into a scratch folder and its files compared byte for byte with the committed
# ones. Usage: midi_fixtures_test.sh PYTHON SOURCE_DIR
set -euo pipefail
python=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$python" -c 'import mido' || {
    echo "midi_fixtures_test: $python has no mido (python3-mido, scripts/deps.sh test)" >&2
    exit 1
}
mkdir "$work/fixtures"
"$python" "$source/tests/fixtures/midi/make_midi.py" "$work/fixtures"
"$python" "$source/examples/make_melody.py" "$work/melody.mid"
status=0
for made in "$work"/fixtures/*.mid; do
    committed=$source/tests/fixtures/midi/$(basename "$made")
    cmp "$made" "$committed" || { echo "differs from its script: $committed" >&2; status=1; }
done
count=$(find "$source/tests/fixtures/midi" -name '*.mid' | wc -l)
made_count=$(find "$work/fixtures" -name '*.mid' | wc -l)
[ "$count" = "$made_count" ] || { echo "the script writes $made_count files, $count are committed" >&2; status=1; }
cmp "$work/melody.mid" "$source/examples/melody.mid" || status=1
exit $status
