// Standard MIDI File layout: a header chunk "MThd" (length, then format, track count and
// division, 16 bits each, big-endian) followed by chunks of an id and a 32-bit length, the
// tracks being those with the id "MTrk". A track is a series of events, each behind its delta
// time in ticks as a variable-length number (seven bits a byte, high bit set on all but the
// last). The file is parsed twice: first to check it whole and count what it holds, so that
// each array is allocated once at its size, then to fill them.
#include "midi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

__extension__ using Wide = unsigned __int128;

// A quarter note lasts half a second until the first tempo event says otherwise.
constexpr std::uint32_t DEFAULT_TEMPO = 500000;

constexpr std::uint8_t META = 0xFF;
constexpr std::uint8_t META_END_OF_TRACK = 0x2F;
constexpr std::uint8_t META_TEMPO = 0x51;
constexpr std::uint8_t SYSEX = 0xF0;
constexpr std::uint8_t SYSEX_CONTINUED = 0xF7;

// A channel message or a tempo change with its place in the file: ticks from the start, then
// the order of the file itself (track by track), so that sorting keeps equal times in order.
struct Timed {
    std::uint64_t tick;
    std::uint32_t order;
    std::uint8_t size;
    std::uint8_t bytes[3];
};

struct Tempo {
    std::uint64_t tick;
    std::uint32_t order;
    std::uint32_t micros; // per quarter note
};

bool earlier(const Timed &a, const Timed &b) {
    return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
}

bool earlier_tempo(const Tempo &a, const Tempo &b) {
    return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
}

// What the parse finds, or, on its first pass, only counts.
struct Found {
    Timed *events = nullptr; // null on the counting pass
    Tempo *tempos = nullptr;
    std::size_t event_count = 0;
    std::size_t tempo_count = 0;
    std::uint32_t order = 0;
};

struct Parser {
    const char *name;
    const std::uint8_t *bytes;
    std::size_t size;
};

std::uint32_t be16_at(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) << 8 | p[1];
}

std::uint32_t be32_at(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The data bytes of a channel message: one for program change and channel pressure.
std::uint32_t data_count(std::uint8_t status) {
    const std::uint8_t kind = status & 0xF0u;
    return kind == 0xC0 || kind == 0xD0 ? 1u : 2u;
}

// The messages the note carrier plays: note off, note on, controllers, pitch bend.
bool kept(std::uint8_t status) {
    const std::uint8_t kind = status & 0xF0u;
    return kind == 0x80 || kind == 0x90 || kind == 0xB0 || kind == 0xE0;
}

[[noreturn]] void cut_short(const Parser &p, std::uint32_t track) {
    error_report("midi_open %s: track %u is cut short", p.name, track);
}

// One track's events from bytes[begin] to bytes[end]; track counts from 1. Reports damage.
void parse_track(const Parser &p, std::uint32_t track, std::size_t begin, std::size_t end,
                 bool keep_events, Found &found) {
    const std::uint8_t *bytes = p.bytes;
    std::size_t at = begin;
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    // A variable-length number of at most four bytes (28 bits).
    const auto number = [&]() -> std::uint32_t {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at >= end) {
                cut_short(p, track);
            }
            const std::uint8_t byte = bytes[at++];
            value = value << 7 | (byte & 0x7Fu);
            if ((byte & 0x80u) == 0) {
                return value;
            }
        }
        error_report("midi_open %s: track %u, byte %zu: a number longer than 4 bytes", p.name,
                     track, at - 4);
    };
    while (at < end) {
        tick += number();
        if (at >= end) {
            cut_short(p, track);
        }
        const std::size_t event_at = at;
        std::uint8_t status = bytes[at];
        if (status < 0x80) {
            // Running status: the last channel message's status stands for this one too.
            if (running == 0) {
                error_report("midi_open %s: track %u, byte %zu: a data byte without a status",
                             p.name, track, event_at);
            }
            status = running;
        } else {
            ++at;
        }
        if (status < 0xF0) {
            running = status;
            const std::uint32_t data = data_count(status);
            if (end - at < data) {
                cut_short(p, track);
            }
            std::uint8_t message[3] = {status, bytes[at],
                                       data > 1 ? bytes[at + 1] : std::uint8_t{0}};
            for (std::uint32_t i = 0; i < data; ++i) {
                if (bytes[at + i] >= 0x80) {
                    error_report("midi_open %s: track %u, byte %zu: a status byte where data "
                                 "belongs",
                                 p.name, track, at + i);
                }
            }
            at += data;
            if (keep_events && kept(status)) {
                if (found.events != nullptr) {
                    Timed &event = found.events[found.event_count];
                    event = Timed{tick, found.order, static_cast<std::uint8_t>(1 + data), {}};
                    std::memcpy(event.bytes, message, 3);
                }
                ++found.event_count;
            }
            ++found.order;
        } else if (status == SYSEX || status == SYSEX_CONTINUED) {
            running = 0;
            const std::uint32_t length = number();
            if (end - at < length) {
                cut_short(p, track);
            }
            at += length;
        } else if (status == META) {
            // Meta events leave running status as it was: files in use rely on that.
            if (at >= end) {
                cut_short(p, track);
            }
            const std::uint8_t type = bytes[at++];
            const std::uint32_t length = number();
            if (end - at < length) {
                cut_short(p, track);
            }
            if (type == META_END_OF_TRACK) {
                return;
            }
            if (type == META_TEMPO) {
                if (length != 3) {
                    error_report("midi_open %s: track %u, byte %zu: a tempo of %u bytes, not 3",
                                 p.name, track, event_at, length);
                }
                const std::uint32_t micros = static_cast<std::uint32_t>(bytes[at]) << 16 |
                                             static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
                                             bytes[at + 2];
                if (micros == 0) {
                    error_report("midi_open %s: track %u, byte %zu: a tempo of 0 microseconds "
                                 "per quarter note",
                                 p.name, track, event_at);
                }
                if (found.tempos != nullptr) {
                    found.tempos[found.tempo_count] = Tempo{tick, found.order, micros};
                }
                ++found.tempo_count;
                ++found.order;
            }
            at += length;
        } else {
            error_report("midi_open %s: track %u, byte %zu: status 0x%02X is no event of a MIDI "
                         "file",
                         p.name, track, event_at, status);
        }
    }
}

// Where the tracks lie and how ticks are counted, from the header and the chunk list.
struct Layout {
    std::uint32_t format;
    std::uint32_t track_count;
    std::uint32_t division;
    std::size_t tracks_at; // the first chunk after the header
};

Layout read_layout(const Parser &p) {
    if (p.size < 8 || std::memcmp(p.bytes, "MThd", 4) != 0) {
        error_report("midi_open %s: not a Standard MIDI File", p.name);
    }
    const std::uint32_t length = be32_at(p.bytes + 4);
    if (length < 6 || p.size - 8 < length) {
        error_report("midi_open %s: header cut short", p.name);
    }
    Layout layout{be16_at(p.bytes + 8), be16_at(p.bytes + 10), be16_at(p.bytes + 12), 8 + length};
    if (layout.format > 1) {
        error_report("midi_open %s: format %u; only formats 0 and 1 are played", p.name,
                     layout.format);
    }
    if (layout.division == 0) {
        error_report("midi_open %s: a division of 0 ticks", p.name);
    }
    if ((layout.division & 0x8000u) != 0) {
        // SMPTE: minus the frames per second in the high byte, ticks per frame in the low.
        const int fps = -static_cast<int>(static_cast<std::int8_t>(layout.division >> 8));
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || (layout.division & 0xFFu) == 0) {
            error_report("midi_open %s: a division of %d frames per second and %u ticks per frame",
                         p.name, fps, layout.division & 0xFFu);
        }
    }
    return layout;
}

// Walks the chunks: parses each of the header's tracks, passes over chunks of other kinds.
void parse_tracks(const Parser &p, const Layout &layout, std::uint32_t track, Found &found) {
    std::size_t at = layout.tracks_at;
    std::uint32_t number = 0;
    while (number < layout.track_count && p.size - at >= 8) {
        const std::uint32_t length = be32_at(p.bytes + at + 4);
        const bool is_track = std::memcmp(p.bytes + at, "MTrk", 4) == 0;
        if (p.size - at - 8 < length) {
            if (is_track) {
                cut_short(p, number + 1);
            }
            // A chunk of another kind that runs past the end: the end of the file is reached.
            break;
        }
        if (is_track) {
            ++number;
            const bool keep = track == MIDI_EVERY_TRACK || track == number;
            parse_track(p, number, at + 8, at + 8 + length, keep, found);
        }
        at += 8 + std::size_t{length};
    }
    if (number < layout.track_count) {
        error_report("midi_open %s: %u of the %u tracks the header names are there", p.name, number,
                     layout.track_count);
    }
}

} // namespace

MidiSequence midi_read(const char *name, const std::uint8_t *bytes, std::size_t size,
                       std::uint32_t rate, std::uint32_t track) {
    const Parser p{name, bytes, size};
    const Layout layout = read_layout(p);
    if (track > layout.track_count) {
        error_report("midi_open %s: no track %u; the file has %u", name, track, layout.track_count);
    }
    Found counted;
    parse_tracks(p, layout, track, counted);

    MallocPtr<Timed> events(checked_malloc_array<Timed>(counted.event_count));
    MallocPtr<Tempo> tempos(checked_malloc_array<Tempo>(counted.tempo_count));
    Found found;
    found.events = events.get();
    found.tempos = tempos.get();
    parse_tracks(p, layout, track, found);
    std::sort(events.get(), events.get() + found.event_count, earlier);
    std::sort(tempos.get(), tempos.get() + found.tempo_count, earlier_tempo);

    // Samples = elapsed * rate / denominator, where elapsed sums ticks times each tick's length
    // in units of 1 / denominator seconds: the tempo's microseconds over division ticks a
    // quarter note, or 1 / (frames a second * ticks a frame) for an SMPTE division (29 stands
    // for 30000 / 1001).
    const bool smpte = (layout.division & 0x8000u) != 0;
    Wide denominator = Wide{layout.division} * 1000000u;
    std::uint32_t tick_length = DEFAULT_TEMPO;
    if (smpte) {
        const int fps = -static_cast<int>(static_cast<std::int8_t>(layout.division >> 8));
        const std::uint32_t per_frame = layout.division & 0xFFu;
        tick_length = fps == 29 ? 1001u : 1u;
        denominator = Wide{fps == 29 ? 30000u : static_cast<std::uint32_t>(fps)} * per_frame;
    }
    const std::uint32_t samples_per_second = rate > 0 ? rate : 1;

    MidiSequence sequence;
    sequence.events.reset(checked_malloc_array<MidiEvent>(found.event_count));
    Wide elapsed = 0;
    std::uint64_t elapsed_tick = 0;
    std::size_t next_tempo = 0;
    for (std::size_t i = 0; i < found.event_count; ++i) {
        const Timed &event = events.get()[i];
        for (; !smpte && next_tempo < found.tempo_count &&
               tempos.get()[next_tempo].tick <= event.tick;
             ++next_tempo) {
            const Tempo &tempo = tempos.get()[next_tempo];
            elapsed += Wide{tempo.tick - elapsed_tick} * tick_length;
            elapsed_tick = tempo.tick;
            tick_length = tempo.micros;
        }
        const Wide at = elapsed + Wide{event.tick - elapsed_tick} * tick_length;
        const Wide sample = (at * samples_per_second * 2u + denominator) / (denominator * 2u);
        if (sample > UINT32_MAX) {
            break;
        }
        MidiEvent &out = sequence.events.get()[sequence.count++];
        out.time = static_cast<std::uint32_t>(sample);
        out.size = event.size;
        std::memcpy(out.bytes, event.bytes, 3);
    }
    return sequence;
}

MidiSequence midi_open(const char *path, std::uint32_t rate, std::uint32_t track) {
    struct Closer {
        void operator()(std::FILE *stream) const noexcept { std::fclose(stream); }
    };
    std::unique_ptr<std::FILE, Closer> stream(checked_fopen(path, "rb"));
    // Read in blocks of growing size, so that a file is read whole without asking its size
    // (a pipe has none), and no more than one byte past the largest accepted.
    std::size_t capacity = 1 << 16;
    std::size_t size = 0;
    MallocPtr<std::uint8_t> bytes(checked_malloc_array<std::uint8_t>(capacity));
    for (;;) {
        if (size == capacity) {
            if (capacity > MIDI_MAX_FILE_BYTES) {
                error_report_kind(ErrorKind::limit, "midi_open %s: larger than %zu bytes", path,
                                  MIDI_MAX_FILE_BYTES);
            }
            const std::size_t larger = std::min(capacity * 2, MIDI_MAX_FILE_BYTES + 1);
            MallocPtr<std::uint8_t> grown(checked_malloc_array<std::uint8_t>(larger));
            std::memcpy(grown.get(), bytes.get(), size);
            bytes = std::move(grown);
            capacity = larger;
        }
        const std::size_t got = std::fread(bytes.get() + size, 1, capacity - size, stream.get());
        size += got;
        if (got == 0 || size < capacity) {
            if (std::ferror(stream.get()) != 0) {
                const int error = errno;
                error_report_kind(ErrorKind::io, "midi_open %s: read error: %s", path,
                                  std::strerror(error));
            }
            if (std::feof(stream.get()) != 0) {
                break;
            }
        }
    }
    return midi_read(path, bytes.get(), size, rate, track);
}
