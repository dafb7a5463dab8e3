// The note carrier: a bank of band-limited voices that MIDI channel messages play, as a
// polyphonic synthesiser under a vocoder does. Up to VOCODE_NOTES_VOICES notes sound at once;
// a note beyond them releases the oldest. Each voice has a short attack and release, follows
// the pitch bend of its channel (its range set by RPN 0, 2 semitones at first) and the sustain
// pedal, and takes its velocity as its level (the square of velocity / 127, as General MIDI
// suggests). Where no note sounds the bank is silent.
//
// Everything is allocated by vocode_notes_create; the other operations never allocate, lock or
// make a system call, and their output depends only on the messages and their sample times,
// not on how the rendering is cut into blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "midi.h"
#include "settings.h"
#include "wave.h"

// The most notes that sound at once.
constexpr std::uint32_t VOCODE_NOTES_VOICES = 16;

// Messages that vocode_notes_event can hold for one render.
constexpr std::uint32_t VOCODE_NOTES_QUEUE = 1024;

// How long a voice takes to rise to its level and, once released, to fall silent.
constexpr double VOCODE_NOTES_ATTACK_SECONDS = 0.005;
constexpr double VOCODE_NOTES_RELEASE_SECONDS = 0.010;

// A voice's peak at velocity 127: four of them together stay within full scale.
constexpr double VOCODE_NOTES_VOICE_LEVEL = 0.25;

struct VocoderNotesSetup {
    std::uint32_t rate = 0;               // samples per second, at least 1
    std::int32_t wave = VOCODE_SYNTH_SAW; // VOCODE_SYNTH_SAW .. VOCODE_SYNTH_PULSE
    std::uint16_t channels = VOCODE_NOTES_MELODIC_CHANNELS; // VOCODE_NOTES_EVERY_CHANNEL or a part
};

struct VocoderNotes;

// A silent bank with the tables of every MIDI note at the rate (some 5 MB at 22.05 kHz, 8 MB at
// 48 kHz, made in about 30 ms). Reports "malloc: out of memory".
VocoderNotes *vocode_notes_create(const VocoderNotesSetup &setup);

void vocode_notes_destroy(VocoderNotes *bank);

struct VocoderNotesDeleter {
    void operator()(VocoderNotes *bank) const noexcept { vocode_notes_destroy(bank); }
};
using VocoderNotesPtr = std::unique_ptr<VocoderNotes, VocoderNotesDeleter>;

// Holds one MIDI message (a status byte and its data: note off, note on, controller, pitch bend;
// others are passed over) to take effect offset samples after the start of the next render, or
// of a later one when the offset lies beyond that render. Messages take effect in the order
// given; one whose offset lies before the previous message's takes effect at that one's.
// Returns false, holding nothing, when VOCODE_NOTES_QUEUE messages wait already.
bool vocode_notes_event(VocoderNotes *bank, std::uint32_t offset, const std::uint8_t *bytes,
                        std::size_t size);

// Writes the next count samples of the bank, each message held taking effect at its sample.
void vocode_notes_render(VocoderNotes *bank, float *out, std::size_t count);

// The same as 16-bit carrier samples (times 32767, truncated toward zero): what the file
// carrier gives for the same messages at the same samples.
void vocode_notes_render_samples(VocoderNotes *bank, std::int16_t *out, std::size_t count);

// Plays the channels of the mask from here on (bit c - 1 for channel c), releasing the notes of
// those it leaves out.
void vocode_notes_choose_channels(VocoderNotes *bank, std::uint16_t channels);

// Silences every voice at once, drops the held messages and sets every controller back.
void vocode_notes_reset(VocoderNotes *bank);

// A 16-bit mono read handle of practically endless length at setup.rate that plays the
// sequence's events at their sample times (times read at the same rate) through a bank of
// setup; a rewind starts the piece over. Takes the sequence over. Fills info as wave_open does.
WaveFile *vocode_notes_carrier(const VocoderNotesSetup &setup, MidiSequence sequence,
                               WaveInfo &info);

// The carrier of a shaping with notes set: the Standard MIDI File at path (midi_open, the
// shaping's track) played at rate by a bank of the shaping's wave and channels.
WaveFile *vocode_notes_file_carrier(const char *path, const VocoderShaping &shaping,
                                    std::uint32_t rate, WaveInfo &info);
