// The real-time promise of the streaming core: once made, processing, changing its settings,
// draining and starting over call no allocator and take no lock. The allocator and the mutex are
// interposed here and count their calls while a region is watched.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <pthread.h>
#include <vector>

#include <gtest/gtest.h>

#include "stream.h"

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

TEST(StreamRealTime, NothingAllocatesOrLocksOnceMade) {
    VocoderStreamSetup setup;
    setup.rate = 48000;
    setup.max_window_length = 32768;
    ErrorInfo error;
    const VocoderStreamPtr stream(vocode_stream_create(setup, &error));
    ASSERT_TRUE(stream) << error.message;
    std::vector<float> modulator(8192);
    std::vector<float> carrier(8192);
    std::vector<float> out(8192 * 4);
    for (std::size_t i = 0; i < modulator.size(); ++i) {
        modulator[i] = static_cast<float>((i * 7919) % 2001) / 1000.0f - 1.0f;
        carrier[i] = static_cast<float>(i % 109) / 54.5f - 1.0f;
    }
    auto run = [&](std::size_t block, std::size_t count) {
        for (std::size_t done = 0; done < count; done += block) {
            vocode_stream_process(stream.get(), modulator.data(), carrier.data(), out.data(),
                                  block);
        }
    };
    // Every setting, each preset (synthesised carriers among them), every window length up to
    // the capacity and the blocks a host gives.
    EXPECT_EQ(calls_in([&] {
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
                      settings.shaping.band_spacing =
                          VOCODE_SPACING_LOG - settings.shaping.band_spacing;
                      vocode_stream_configure(stream.get(), settings, nullptr);
                      run(256, 8192);
                  }
                  vocode_stream_drain(stream.get(), carrier.data(), out.data());
                  vocode_stream_reset(stream.get());
                  run(128, 8192);
              }),
              0);
}

TEST(StreamRealTime, NotesPlayWithoutAllocatingOrLocking) {
    VocoderStreamSetup setup;
    setup.rate = 48000;
    setup.settings = preset("sing");
    setup.settings.shaping.notes = true;
    ErrorInfo error;
    const VocoderStreamPtr stream(vocode_stream_create(setup, &error));
    ASSERT_TRUE(stream) << error.message;
    std::vector<float> modulator(4096, 0.25f);
    std::vector<float> out(4096 * 4);
    EXPECT_EQ(calls_in([&] {
                  for (std::uint8_t note = 30; note < 100; ++note) {
                      const std::uint8_t on[] = {0x90, note, 100};
                      const std::uint8_t bend[] = {0xE0, note, 0x50};
                      const std::uint8_t off[] = {0x80, static_cast<std::uint8_t>(note - 20), 0};
                      vocode_stream_midi(stream.get(), note * 13u % 4096u, on, 3);
                      vocode_stream_midi(stream.get(), note * 29u % 4096u, bend, 3);
                      vocode_stream_midi(stream.get(), 5000, off, 3);
                      vocode_stream_process(stream.get(), modulator.data(), nullptr, out.data(),
                                            4096);
                  }
                  vocode_stream_drain(stream.get(), nullptr, out.data());
                  vocode_stream_reset(stream.get());
              }),
              0);
}

} // namespace
