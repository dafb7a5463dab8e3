// A reader of Standard MIDI Files (formats 0 and 1): the notes, controllers and pitch bends of
// the file as one list of channel messages, each at its sample time for a given rate.
//
// No operation returns on failure: a damaged or hostile file is reported through error_report
// as one line, "midi_open <path>: ...", and nothing is kept. Time and memory stay bounded by the
// file's size, which is itself bounded (MIDI_MAX_FILE_BYTES).
#pragma once

#include <cstddef>
#include <cstdint>

#include "error.h"

// One channel message: a status byte 0x80 .. 0xEF (the channel in its low four bits) and its one
// or two data bytes, at a sample time counted from the start of the file.
struct MidiEvent {
    std::uint32_t time;
    std::uint8_t size; // 2 or 3
    std::uint8_t bytes[3];
};

// The events of a file in the order they sound: by time, and at one time in the file's order
// (track by track).
struct MidiSequence {
    MallocPtr<MidiEvent> events;
    std::size_t count = 0;
};

// The largest file midi_open reads: far beyond any real piece of music.
constexpr std::size_t MIDI_MAX_FILE_BYTES = std::size_t{16} << 20;

// Every track, as opposed to one counted from 1.
constexpr std::uint32_t MIDI_EVERY_TRACK = 0;

// Reads path whole and parses it (midi_read) at rate samples per second (at least 1).
MidiSequence midi_open(const char *path, std::uint32_t rate, std::uint32_t track);

// Parses the bytes of a file; name is what the reports call it. Keeps note off, note on,
// controller and pitch bend messages, of every track or of track number track (1 for the
// first); the tempo changes of every track apply either way, as in a sequencer. Running status
// is followed; system exclusive and meta events other than the tempo are passed over. Ticks
// become samples exactly (rounded to the nearest) through the tempo map or the SMPTE division.
// An event later than 2^32 - 1 samples is left out: no run reaches it.
MidiSequence midi_read(const char *name, const std::uint8_t *bytes, std::size_t size,
                       std::uint32_t rate, std::uint32_t track);
