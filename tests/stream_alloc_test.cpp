// The real-time promise of the streaming core: once made, processing, changing its settings
// (refused changes included), draining and starting over call no allocator and take no lock, in
// either sample mode. The allocator and the mutex are
// interposed here and count their calls while a region is watched.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <pthread.h>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "stream.h"
#include "stream_calls.h"

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *block);
}

namespace {

std::atomic<bool> watching{false};
std::atomic<long> calls{0};

void counted() {
    if (watching.load(std::memory_order_relaxed)) {
        calls.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace

extern "C" {
void *malloc(std::size_t size) {
    counted();
    return __libc_malloc(size);
}
void *calloc(std::size_t count, std::size_t size) {
    counted();
    return __libc_calloc(count, size);
}
void *realloc(void *block, std::size_t size) {
    counted();
    return __libc_realloc(block, size);
}
void *aligned_alloc(std::size_t alignment, std::size_t size) {
    counted();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **out, std::size_t alignment, std::size_t size) {
    counted();
    *out = __libc_memalign(alignment, size);
    return *out != nullptr ? 0 : 12;
}
void free(void *block) {
    counted();
    __libc_free(block);
}
int pthread_mutex_lock(pthread_mutex_t *) {
    counted();
    return 0; // nothing here takes a lock while it is watched; outside, one thread runs
}
}

namespace {

// The calls made inside f.
template <typename F> long calls_in(F &&f) {
    calls = 0;
    watching = true;
    f();
    watching = false;
    return calls.load();
}

VocoderSettings preset(const char *name) {
    return vocode_find_preset(name)->settings;
}

TEST(StreamRealTime, TheCountersSeeAnAllocation) {
    EXPECT_GT(calls_in([] { delete new std::vector<int>(100); }), 0);
}

// x in [-1, 1] as a sample of type T.
template <typename T> T sample(double x) {
    if constexpr (std::is_same_v<T, float>) {
        return static_cast<float>(x);
    } else {
        return static_cast<T>(x * 32767.0);
    }
}

struct ModeCase {
    const char *name;
    std::int32_t mode;
};

void PrintTo(const ModeCase &c, std::ostream *out) {
    *out << c.name;
}

const ModeCase mode_cases[] = {
    {"Float", VOCODE_STREAM_FLOAT},
    {"Quantised", VOCODE_STREAM_QUANTISED},
};

class StreamModeRealTime : public testing::TestWithParam<ModeCase> {};

// The calls a stream of mode makes with samples of type T (Other: the other mode's type) through
// every setting, each preset (synthesised carriers among them), every window length up to the
// capacity, the blocks a host gives, the settings it refuses and the other mode's calls.
template <typename T, typename Other> long calls_while_streaming(std::int32_t mode) {
    VocoderStreamSetup setup;
    setup.rate = 48000;
    setup.mode = mode;
    setup.max_window_length = 32768;
    ErrorInfo error;
    const VocoderStreamPtr stream(vocode_stream_create(setup, &error));
    EXPECT_TRUE(stream) << error.message;
    if (!stream) {
        return -1;
    }
    std::vector<T> modulator(8192);
    std::vector<T> carrier(8192);
    std::vector<T> out(8192 * 8);
    std::vector<Other> other(8192);
    for (std::size_t i = 0; i < modulator.size(); ++i) {
        modulator[i] = sample<T>(static_cast<double>((i * 7919) % 2001) / 1000.0 - 1.0);
        carrier[i] = sample<T>(static_cast<double>(i % 109) / 54.5 - 1.0);
    }
    auto run = [&](std::size_t block, std::size_t count) {
        for (std::size_t done = 0; done < count; done += block) {
            process_block(stream.get(), modulator.data(), carrier.data(), out.data(), block);
        }
    };
    return calls_in([&] {
        for (const char *name : {"classic", "clear", "robot", "whisper", "choir"}) {
            vocode_stream_configure(stream.get(), preset(name), nullptr);
            run(64, 16384);
            run(1, 300);
            run(4096, 16384);
        }
        VocoderSettings settings = preset("clear");
        for (std::uint32_t ms : {1u, 10u, 67u, 200u, 500u}) {
            settings.window_ms = ms;
            settings.overlap_percent = ms % 3 == 0 ? 0u : 75u;
            settings.band_count = static_cast<std::int32_t>(ms);
            settings.volume = 0.5;
            settings.normalize = !settings.normalize;
            settings.shaping.noise = 0.3;
            settings.shaping.gate = ms > 60;
            settings.shaping.band_spacing = VOCODE_SPACING_LOG - settings.shaping.band_spacing;
            vocode_stream_configure(stream.get(), settings, nullptr);
            run(256, 8192);
        }
        // Refused without an error to fill: no band, a window past the capacity, an empty range,
        // notes the stream was made without.
        VocoderSettings refused = preset("classic");
        refused.band_count = 0;
        vocode_stream_configure(stream.get(), refused, nullptr);
        refused = preset("classic");
        refused.window_ms = 2000;
        vocode_stream_configure(stream.get(), refused, nullptr);
        refused = preset("classic");
        refused.shaping.low_hz = 23990.0;
        refused.shaping.high_hz = 23995.0;
        vocode_stream_configure(stream.get(), refused, nullptr);
        refused = preset("classic");
        refused.shaping.notes = true;
        vocode_stream_configure(stream.get(), refused, nullptr);
        const std::uint8_t on[] = {0x90, 60, 100};
        vocode_stream_midi(stream.get(), 0, on, 3);
        run(512, 4096);
        // The other mode's calls, refused.
        process_block(stream.get(), other.data(), other.data(), other.data(), other.size());
        drain_block(stream.get(), other.data(), other.data());
        run(333, 4096);
        vocode_stream_drain_carrier(stream.get());
        vocode_stream_drain_length(stream.get());
        drain_block(stream.get(), carrier.data(), out.data());
        vocode_stream_reset(stream.get());
        run(128, 8192);
        drain_block(stream.get(), nullptr, out.data());
    });
}

TEST_P(StreamModeRealTime, NothingAllocatesOrLocksOnceMade) {
    if (GetParam().mode == VOCODE_STREAM_FLOAT) {
        EXPECT_EQ((calls_while_streaming<float, std::int16_t>(GetParam().mode)), 0);
    } else {
        EXPECT_EQ((calls_while_streaming<std::int16_t, float>(GetParam().mode)), 0);
    }
}

// The carrier played from MIDI messages, and its notes turned off and on again.
template <typename T> long calls_while_playing(std::int32_t mode) {
    VocoderStreamSetup setup;
    setup.rate = 48000;
    setup.mode = mode;
    setup.settings = preset("sing");
    setup.settings.shaping.notes = true;
    ErrorInfo error;
    const VocoderStreamPtr stream(vocode_stream_create(setup, &error));
    EXPECT_TRUE(stream) << error.message;
    if (!stream) {
        return -1;
    }
    std::vector<T> modulator(4096, sample<T>(0.25));
    std::vector<T> out(4096 * 4);
    VocoderSettings silent = setup.settings;
    silent.shaping.notes = false;
    return calls_in([&] {
        for (std::uint8_t note = 30; note < 100; ++note) {
            const std::uint8_t on[] = {0x90, note, 100};
            const std::uint8_t bend[] = {0xE0, note, 0x50};
            const std::uint8_t off[] = {0x80, static_cast<std::uint8_t>(note - 20), 0};
            vocode_stream_midi(stream.get(), note * 13u % 4096u, on, 3);
            vocode_stream_midi(stream.get(), note * 29u % 4096u, bend, 3);
            vocode_stream_midi(stream.get(), 5000, off, 3);
            process_block(stream.get(), modulator.data(), nullptr, out.data(), 4096);
            if (note % 16 == 0) {
                vocode_stream_configure(stream.get(), silent, nullptr);
                process_block(stream.get(), modulator.data(), nullptr, out.data(), 512);
                vocode_stream_configure(stream.get(), setup.settings, nullptr);
            }
        }
        drain_block(stream.get(), static_cast<const T *>(nullptr), out.data());
        vocode_stream_reset(stream.get());
    });
}

TEST_P(StreamModeRealTime, NotesPlayWithoutAllocatingOrLocking) {
    if (GetParam().mode == VOCODE_STREAM_FLOAT) {
        EXPECT_EQ(calls_while_playing<float>(GetParam().mode), 0);
    } else {
        EXPECT_EQ(calls_while_playing<std::int16_t>(GetParam().mode), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, StreamModeRealTime, testing::ValuesIn(mode_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
