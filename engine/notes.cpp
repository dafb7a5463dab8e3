// The note carrier's bank. Each voice reads the band-limited table of its pitch; a bent pitch
// reads the table of the next semitone up, so that no harmonic of it passes half the rate. A
// voice's level is computed from its sample counters alone, and its phase advances by whole
// increments, so that the samples do not depend on where the rendering is cut.
#include "notes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "wavetable.h"

namespace {

// Tables for every MIDI note and the semitones a bend of the widest range reaches above them.
constexpr std::uint32_t BEND_RANGE_MAX = 24;
constexpr std::uint32_t PITCHES = 128 + BEND_RANGE_MAX;
constexpr std::uint32_t BEND_CENTRE = 8192;

// Held notes take up to VOCODE_NOTES_VOICES slots; the others let released notes fade.
constexpr std::uint32_t SLOTS = 2 * VOCODE_NOTES_VOICES;

constexpr std::uint32_t BLOCK = 256;

enum Stage : std::uint8_t { IDLE, ATTACK, HELD, RELEASE };

struct Voice {
    Stage stage;
    bool sustained; // its note off came while the pedal was down
    std::uint8_t channel;
    std::uint8_t note;
    const float *table;
    int bits;
    std::uint32_t phase;     // cycles, times 2^32
    std::uint32_t increment; // cycles per sample, times 2^32
    std::uint32_t clock;     // samples into the attack or the release
    double level;            // from the velocity
    double release_from;     // the envelope's value when the release began
    std::uint64_t started;   // the bank's count of note ons and releases when it began
    std::uint64_t released;  // and when it was released
};

struct Channel {
    std::uint32_t bend;
    std::uint32_t range_cents; // the bend's reach either way
    std::uint8_t rpn_msb;
    std::uint8_t rpn_lsb;
    bool pedal;
};

struct Held {
    std::uint32_t offset;
    std::uint8_t size;
    std::uint8_t bytes[3];
};

} // namespace

struct VocoderNotes {
    VocoderNotesSetup setup;
    float *tables; // owned: every distinct table, one after another
    const float *table_of[PITCHES];
    int bits_of[PITCHES];
    std::uint32_t attack;  // samples
    std::uint32_t release; // samples
    std::uint64_t counter;
    Voice voices[SLOTS];
    Channel channels[16];
    std::uint32_t held_count;
    Held held[VOCODE_NOTES_QUEUE];
    double mix[BLOCK];
};

namespace {

double pitch_hz(double pitch) {
    return 440.0 * std::exp2((pitch - 69.0) / 12.0);
}

// Every voice silent at once, every controller as at the start.
void silence(VocoderNotes &bank) {
    for (Voice &voice : bank.voices) {
        voice = Voice{};
    }
    for (Channel &channel : bank.channels) {
        channel = Channel{BEND_CENTRE, 200, 127, 127, false};
    }
}

// Points the voice at its pitch: note plus the channel's bend.
void tune(const VocoderNotes &bank, Voice &voice) {
    const Channel &channel = bank.channels[voice.channel];
    const double bend = (static_cast<double>(channel.bend) - BEND_CENTRE) / BEND_CENTRE *
                        static_cast<double>(channel.range_cents) / 100.0;
    const double pitch = static_cast<double>(voice.note) + bend;
    const double ceiling = std::ceil(pitch);
    const std::uint32_t index =
        ceiling <= 0.0
            ? 0u
            : (ceiling >= PITCHES - 1 ? PITCHES - 1 : static_cast<std::uint32_t>(ceiling));
    voice.table = bank.table_of[index];
    voice.bits = bank.bits_of[index];
    const double cycles = pitch_hz(pitch) / static_cast<double>(bank.setup.rate);
    // At or above half the rate the table holds nothing; the increment must also stay in range.
    voice.increment = cycles < 0.5 ? static_cast<std::uint32_t>(std::ldexp(cycles, 32)) : 0u;
}

void release(VocoderNotes &bank, Voice &voice) {
    double value = 1.0;
    if (voice.stage == ATTACK) {
        value = static_cast<double>(voice.clock) / static_cast<double>(bank.attack);
    }
    voice.stage = RELEASE;
    voice.release_from = value;
    voice.clock = 0;
    voice.sustained = false;
    voice.released = ++bank.counter;
}

bool held(const Voice &voice) {
    return voice.stage == ATTACK || voice.stage == HELD;
}

void note_on(VocoderNotes &bank, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
    // The oldest held note gives way to the newest.
    Voice *oldest = nullptr;
    std::uint32_t holding = 0;
    for (Voice &voice : bank.voices) {
        if (held(voice)) {
            ++holding;
            if (oldest == nullptr || voice.started < oldest->started) {
                oldest = &voice;
            }
        }
    }
    if (holding >= VOCODE_NOTES_VOICES) {
        release(bank, *oldest);
    }
    // A free slot, or else the one released longest ago.
    Voice *slot = nullptr;
    for (Voice &voice : bank.voices) {
        if (voice.stage == IDLE) {
            slot = &voice;
            break;
        }
        if (voice.stage == RELEASE && (slot == nullptr || voice.released < slot->released)) {
            slot = &voice;
        }
    }
    const double share = static_cast<double>(velocity) / 127.0;
    *slot = Voice{};
    slot->stage = ATTACK;
    slot->channel = channel;
    slot->note = note;
    slot->level = VOCODE_NOTES_VOICE_LEVEL * share * share;
    slot->started = ++bank.counter;
    tune(bank, *slot);
}

void note_off(VocoderNotes &bank, std::uint8_t channel, std::uint8_t note) {
    Voice *oldest = nullptr;
    for (Voice &voice : bank.voices) {
        if (held(voice) && !voice.sustained && voice.channel == channel && voice.note == note &&
            (oldest == nullptr || voice.started < oldest->started)) {
            oldest = &voice;
        }
    }
    if (oldest == nullptr) {
        return;
    }
    if (bank.channels[channel].pedal) {
        oldest->sustained = true;
    } else {
        release(bank, *oldest);
    }
}

// Releases the channel's notes: all of them, or those the pedal alone holds.
void release_channel(VocoderNotes &bank, std::uint8_t channel, bool sustained_only) {
    for (Voice &voice : bank.voices) {
        if (held(voice) && voice.channel == channel && (!sustained_only || voice.sustained)) {
            release(bank, voice);
        }
    }
}

void retune_channel(VocoderNotes &bank, std::uint8_t channel) {
    for (Voice &voice : bank.voices) {
        if (voice.stage != IDLE && voice.channel == channel) {
            tune(bank, voice);
        }
    }
}

void controller(VocoderNotes &bank, std::uint8_t c, std::uint8_t number, std::uint8_t value) {
    Channel &channel = bank.channels[c];
    switch (number) {
    case 6:  // data entry, coarse: the bend range in semitones when RPN 0 is chosen
    case 38: // fine: cents
        if (channel.rpn_msb == 0 && channel.rpn_lsb == 0) {
            std::uint32_t semitones = channel.range_cents / 100;
            std::uint32_t cents = channel.range_cents % 100;
            if (number == 6) {
                semitones = value;
            } else {
                cents = value < 100 ? value : 99;
            }
            channel.range_cents =
                semitones >= BEND_RANGE_MAX ? BEND_RANGE_MAX * 100 : semitones * 100 + cents;
            retune_channel(bank, c);
        }
        break;
    case 64: // sustain pedal
        channel.pedal = value >= 64;
        if (!channel.pedal) {
            release_channel(bank, c, true);
        }
        break;
    case 98: // an NRPN chosen: data entry no longer speaks to an RPN
    case 99:
        channel.rpn_msb = 127;
        channel.rpn_lsb = 127;
        break;
    case 100:
        channel.rpn_lsb = value;
        break;
    case 101:
        channel.rpn_msb = value;
        break;
    case 121: // reset all controllers; the bend range stays
        channel.bend = BEND_CENTRE;
        channel.rpn_msb = 127;
        channel.rpn_lsb = 127;
        channel.pedal = false;
        release_channel(bank, c, true);
        retune_channel(bank, c);
        break;
    case 120: // all sound off
    case 123: // all notes off, and the mode messages that imply it
    case 124:
    case 125:
    case 126:
    case 127:
        release_channel(bank, c, false);
        break;
    default:
        break;
    }
}

// One complete channel message.
void apply(VocoderNotes &bank, const std::uint8_t *bytes, std::size_t size) {
    if (size < 2 || bytes[0] < 0x80 || bytes[0] >= 0xF0) {
        // A system message: of these only a reset concerns the voices.
        if (size >= 1 && bytes[0] == 0xFF) {
            silence(bank);
        }
        return;
    }
    const std::uint8_t kind = bytes[0] & 0xF0u;
    const std::uint8_t channel = bytes[0] & 0x0Fu;
    if ((bank.setup.channels & (1u << channel)) == 0) {
        return;
    }
    const std::uint8_t first = bytes[1] & 0x7Fu;
    if (kind == 0xC0 || kind == 0xD0) {
        return;
    }
    if (size < 3) {
        return;
    }
    const std::uint8_t second = bytes[2] & 0x7Fu;
    switch (kind) {
    case 0x90:
        if (second > 0) {
            note_on(bank, channel, first, second);
            break;
        }
        // Velocity 0 stands for a note off.
        [[fallthrough]];
    case 0x80:
        note_off(bank, channel, first);
        break;
    case 0xB0:
        controller(bank, channel, first, second);
        break;
    case 0xE0:
        bank.channels[channel].bend = static_cast<std::uint32_t>(second) << 7 | first;
        retune_channel(bank, channel);
        break;
    default:
        break;
    }
}

// Adds scale * count * the voice's wave to mix for n samples, count going from start by step
// (+1, 0 or -1) each sample: the attack's rise, the held level, the release's fall.
template <int BITS>
[[gnu::always_inline]] inline void add_ramp(const Voice &voice, double *mix, std::uint32_t n,
                                            std::int64_t start, std::int64_t step, double scale) {
    const float *table = voice.table;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double envelope =
            static_cast<double>(start + step * static_cast<std::int64_t>(i)) * scale;
        mix[i] += envelope * vocode_table_at<BITS>(table, voice.phase + i * voice.increment);
    }
}

__attribute__((target_clones("avx2", "default"))) void add_ramp(int bits, const Voice &voice,
                                                                double *mix, std::uint32_t n,
                                                                std::int64_t start,
                                                                std::int64_t step, double scale) {
    static_assert(VOCODE_TABLE_BITS_MIN == 10 && VOCODE_TABLE_BITS_MAX == 15);
    switch (bits) {
    case 10:
        return add_ramp<10>(voice, mix, n, start, step, scale);
    case 11:
        return add_ramp<11>(voice, mix, n, start, step, scale);
    case 12:
        return add_ramp<12>(voice, mix, n, start, step, scale);
    case 13:
        return add_ramp<13>(voice, mix, n, start, step, scale);
    case 14:
        return add_ramp<14>(voice, mix, n, start, step, scale);
    default:
        return add_ramp<15>(voice, mix, n, start, step, scale);
    }
}

// Adds the voice's next n samples to mix and moves it on.
void render_voice(const VocoderNotes &bank, Voice &voice, double *mix, std::uint32_t n) {
    std::uint32_t done = 0;
    while (done < n && voice.stage != IDLE) {
        std::uint32_t run = n - done;
        Voice at = voice;
        at.phase = voice.phase + done * voice.increment;
        if (voice.stage == ATTACK) {
            run = std::min(run, bank.attack - voice.clock);
            add_ramp(voice.bits, at, mix + done, run, voice.clock, 1,
                     voice.level / static_cast<double>(bank.attack));
            voice.clock += run;
            if (voice.clock == bank.attack) {
                voice.stage = HELD;
            }
        } else if (voice.stage == HELD) {
            add_ramp(voice.bits, at, mix + done, run, 1, 0, voice.level);
        } else {
            run = std::min(run, bank.release - voice.clock);
            add_ramp(voice.bits, at, mix + done, run, bank.release - voice.clock, -1,
                     voice.level * voice.release_from / static_cast<double>(bank.release));
            voice.clock += run;
            if (voice.clock == bank.release) {
                voice.stage = IDLE;
            }
        }
        done += run;
    }
    voice.phase += n * voice.increment;
}

// The next n samples (n <= BLOCK) of every voice, summed in slot order into bank.mix.
void render_block(VocoderNotes &bank, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        bank.mix[i] = 0.0;
    }
    for (Voice &voice : bank.voices) {
        if (voice.stage != IDLE) {
            render_voice(bank, voice, bank.mix, n);
        }
    }
}

double clipped(double value) {
    return value > 1.0 ? 1.0 : (value < -1.0 ? -1.0 : value);
}

// The bank's value as each kind of output takes it: a float in [-1, 1], or the 16-bit carrier
// sample, truncated toward zero as the engine's other carriers are.
void store(double value, float &out) {
    out = static_cast<float>(clipped(value));
}

void store(double value, std::int16_t &out) {
    out = static_cast<std::int16_t>(static_cast<std::int32_t>(clipped(value) * 32767.0));
}

// The next count samples, each held message taking effect at its offset; what is held for
// later renders waits, its offset now counted from the next.
template <typename T> void render_held(VocoderNotes &bank, T *out, std::size_t count) {
    std::uint32_t applied = 0;
    std::size_t done = 0;
    while (done < count) {
        while (applied < bank.held_count && bank.held[applied].offset <= done) {
            apply(bank, bank.held[applied].bytes, bank.held[applied].size);
            ++applied;
        }
        std::size_t until = count;
        if (applied < bank.held_count && bank.held[applied].offset < until) {
            until = bank.held[applied].offset;
        }
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(until - done, BLOCK));
        render_block(bank, n);
        for (std::uint32_t i = 0; i < n; ++i) {
            store(bank.mix[i], out[done + i]);
        }
        done += n;
    }
    std::uint32_t kept = 0;
    for (std::uint32_t i = applied; i < bank.held_count; ++i) {
        bank.held[kept] = bank.held[i];
        bank.held[kept].offset -= static_cast<std::uint32_t>(count);
        ++kept;
    }
    bank.held_count = kept;
}

// The file carrier: a bank and the sequence it plays.
struct Player {
    VocoderNotes *bank;
    MidiSequence sequence;
    std::size_t next;
    std::uint64_t position;
};

std::uint32_t player_read(void *state, std::int16_t *samples, std::uint32_t count) {
    auto *player = static_cast<Player *>(state);
    VocoderNotes &bank = *player->bank;
    const MidiEvent *events = player->sequence.events.get();
    std::uint32_t done = 0;
    while (done < count) {
        while (player->next < player->sequence.count &&
               events[player->next].time <= player->position) {
            apply(bank, events[player->next].bytes, events[player->next].size);
            ++player->next;
        }
        std::uint64_t until = player->position + (count - done);
        if (player->next < player->sequence.count && events[player->next].time < until) {
            until = events[player->next].time;
        }
        const std::uint32_t n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(until - player->position, BLOCK));
        render_block(bank, n);
        for (std::uint32_t i = 0; i < n; ++i) {
            store(bank.mix[i], samples[done + i]);
        }
        done += n;
        player->position += n;
    }
    return count;
}

int player_rewind(void *state) {
    auto *player = static_cast<Player *>(state);
    vocode_notes_reset(player->bank);
    player->next = 0;
    player->position = 0;
    return 0;
}

void player_close(void *state) {
    auto *player = static_cast<Player *>(state);
    vocode_notes_destroy(player->bank);
    player->~Player();
    std::free(player);
}

const WaveStreamOps PLAYER_OPS{player_read, player_rewind, nullptr, nullptr, player_close};

} // namespace

VocoderNotes *vocode_notes_create(const VocoderNotesSetup &setup) {
    auto *bank = new (checked_malloc(sizeof(VocoderNotes))) VocoderNotes();
    VocoderNotesPtr owned(bank);
    bank->setup = setup;
    if (bank->setup.rate == 0) {
        bank->setup.rate = 1;
    }
    const std::uint32_t rate = bank->setup.rate;
    const auto samples = [rate](double seconds) {
        const double count = std::ceil(seconds * static_cast<double>(rate));
        return count < 1.0 ? 1u : static_cast<std::uint32_t>(count);
    };
    bank->attack = samples(VOCODE_NOTES_ATTACK_SECONDS);
    bank->release = samples(VOCODE_NOTES_RELEASE_SECONDS);

    // The harmonics of each pitch decrease with it; pitches of equal harmonics share a table.
    std::uint32_t harmonics[PITCHES];
    std::size_t floats = 0;
    for (std::uint32_t p = 0; p < PITCHES; ++p) {
        harmonics[p] = vocode_table_harmonics(pitch_hz(p), rate);
        bank->bits_of[p] = vocode_table_bits(harmonics[p]);
        if (p == 0 || harmonics[p] != harmonics[p - 1]) {
            floats += std::size_t{2} << bank->bits_of[p];
        }
    }
    bank->tables = checked_malloc_array<float>(floats);
    const MallocPtr<Complex> spectrum(
        checked_malloc_array<Complex>(std::size_t{1} << VOCODE_TABLE_BITS_MAX));
    // The transforms' tables of each size, made once for all the notes of that size.
    FftTables transforms[VOCODE_TABLE_BITS_MAX + 1];
    float *next = bank->tables;
    for (std::uint32_t p = 0; p < PITCHES; ++p) {
        if (p > 0 && harmonics[p] == harmonics[p - 1]) {
            bank->table_of[p] = bank->table_of[p - 1];
            continue;
        }
        const int bits = bank->bits_of[p];
        if (!transforms[bits].cos_table) {
            transforms[bits] = fft_make_tables(1 << bits);
            fft_derive_tables(transforms[bits], 1 << bits);
        }
        vocode_table_build(next, bits, setup.wave, harmonics[p], spectrum.get(), &transforms[bits]);
        bank->table_of[p] = next;
        next += std::size_t{2} << bank->bits_of[p];
    }
    vocode_notes_reset(bank);
    return owned.release();
}

void vocode_notes_destroy(VocoderNotes *bank) {
    if (bank != nullptr) {
        std::free(bank->tables);
        std::free(bank);
    }
}

void vocode_notes_reset(VocoderNotes *bank) {
    silence(*bank);
    bank->held_count = 0;
}

void vocode_notes_choose_channels(VocoderNotes *bank, std::uint16_t channels) {
    bank->setup.channels = channels;
    for (std::uint8_t c = 0; c < 16; ++c) {
        if ((channels & (1u << c)) == 0) {
            release_channel(*bank, c, false);
        }
    }
}

bool vocode_notes_event(VocoderNotes *bank, std::uint32_t offset, const std::uint8_t *bytes,
                        std::size_t size) {
    if (bank->held_count == VOCODE_NOTES_QUEUE) {
        return false;
    }
    if (bank->held_count > 0 && offset < bank->held[bank->held_count - 1].offset) {
        offset = bank->held[bank->held_count - 1].offset;
    }
    Held &message = bank->held[bank->held_count++];
    message = Held{offset, static_cast<std::uint8_t>(size < 3 ? size : 3), {}};
    std::memcpy(message.bytes, bytes, message.size);
    return true;
}

void vocode_notes_render(VocoderNotes *bank, float *out, std::size_t count) {
    render_held(*bank, out, count);
}

void vocode_notes_render_samples(VocoderNotes *bank, std::int16_t *out, std::size_t count) {
    render_held(*bank, out, count);
}

WaveFile *vocode_notes_carrier(const VocoderNotesSetup &setup, MidiSequence sequence,
                               WaveInfo &info) {
    VocoderNotesPtr bank(vocode_notes_create(setup));
    auto *player = static_cast<Player *>(checked_malloc(sizeof(Player)));
    new (player) Player{bank.release(), std::move(sequence), 0, 0};
    const std::uint32_t rate = player->bank->setup.rate;
    // Endless in effect; the length only has to be known and not 0.
    info = WaveInfo{static_cast<std::int32_t>(rate), 16, 1, INT32_MAX, WAVE_FORMAT_OTHER};
    return wave_attach_stream(&PLAYER_OPS, player, info, 0);
}

WaveFile *vocode_notes_file_carrier(const char *path, const VocoderShaping &shaping,
                                    std::uint32_t rate, WaveInfo &info) {
    MidiSequence sequence = midi_open(path, rate, shaping.notes_track);
    return vocode_notes_carrier({rate, shaping.notes_wave, shaping.notes_channels},
                                std::move(sequence), info);
}
