// midi_open on arbitrary bytes, every track and then the first alone. A file that opens gives
// channel messages in time order, each whole, no more than its bytes could hold; its events are
// then played through a note bank, the time between them cut short so that every input stays
// quick.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "known_messages.h"
#include "midi.h"
#include "notes.h"

namespace {

constexpr std::uint32_t RATE = 8000;
// The most samples played between two events, and in all.
constexpr std::uint32_t GAP = 500;
constexpr std::uint32_t PLAYED = 200000;

void check(const MidiSequence &sequence, std::size_t size) {
    // A kept message takes at least three bytes of the file: its delta time and two data bytes.
    fuzz_check(sequence.count <= size / 3, "more events than the bytes hold");
    for (std::size_t i = 0; i < sequence.count; ++i) {
        const MidiEvent &e = sequence.events.get()[i];
        const std::uint8_t kind = e.bytes[0] & 0xF0u;
        fuzz_check(kind == 0x80 || kind == 0x90 || kind == 0xB0 || kind == 0xE0,
                   "a message the note carrier does not play");
        fuzz_check(e.size == 3, "a message of the wrong size");
        fuzz_check(e.bytes[1] < 0x80 && e.bytes[2] < 0x80, "a data byte with its high bit set");
        fuzz_check(i == 0 || sequence.events.get()[i - 1].time <= e.time, "events out of order");
    }
}

void play(VocoderNotes *bank, const MidiSequence &sequence) {
    vocode_notes_reset(bank);
    std::vector<float> out(GAP);
    std::uint32_t played = 0;
    for (std::size_t i = 0; i < sequence.count && played < PLAYED; ++i) {
        const MidiEvent &e = sequence.events.get()[i];
        fuzz_check(vocode_notes_event(bank, 0, e.bytes, e.size), "the queue refuses a message");
        const std::uint32_t gap =
            i + 1 < sequence.count ? sequence.events.get()[i + 1].time - e.time : GAP;
        const std::uint32_t count = gap < GAP ? gap : GAP;
        vocode_notes_render(bank, out.data(), count);
        for (std::uint32_t j = 0; j < count; ++j) {
            fuzz_check(out[j] >= -1.0f && out[j] <= 1.0f, "a sample beyond full scale");
        }
        played += count;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Made once, before the bounded allocator is in place; reset for every input.
    static VocoderNotesPtr bank(vocode_notes_create({RATE, VOCODE_SYNTH_SAW}));
    fuzz_setup();
    const std::string input = fuzz_dir() + "/input.mid";
    fuzz_write_file(input, {data, size});
    for (std::uint32_t track : {MIDI_EVERY_TRACK, 1u}) {
        try {
            MidiSequence sequence = midi_open(input.c_str(), RATE, track);
            check(sequence, size);
            play(bank.get(), sequence);
        } catch (const FuzzReport &report) {
            expect_known_report(report.message, MIDI_MESSAGES);
            break;
        }
    }
    return 0;
}
