#include "read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "error.h"
#include "pool.h"
#include "vocoder.h"

namespace {

// Samples of each input the ring holds: about 1.5 s at 44.1 kHz, 256 KiB for both inputs.
constexpr std::uint32_t RING_SAMPLES = 1u << 16;

// What reading one window gave.
struct Slot {
    std::uint32_t got = 0;      // the modulator's samples (0: its end)
    std::exception_ptr failure; // what the modulator's read or the carrier's reported
    bool modulator_failed = false;
};

} // namespace

struct VocoderReadAhead {
    WaveFile *modulator = nullptr;
    WaveFile *carrier = nullptr;
    std::uint32_t first = 0;
    std::uint32_t step = 0;
    std::uint32_t slots = 0; // windows after the first that the ring holds
    std::uint32_t batch = 0; // windows a waiting side waits for, so that neither wakes for each
    // Window 0 apart, window k >= 1 at slot (k - 1) % slots.
    std::vector<std::int16_t> modulator_samples;
    std::vector<std::int16_t> carrier_samples;
    std::vector<Slot> ring;

    std::mutex lock;
    std::condition_variable read;  // a window more has been read
    std::condition_variable taken; // a slot more is free
    std::uint64_t windows_read = 0;
    std::uint64_t windows_taken = 0;
    bool reader_waits = false;
    bool taker_waits = false;
    bool finished = false; // the thread has read its last window
    bool stopping = false;
    std::thread thread;

    std::int16_t *modulator_at(std::uint64_t window) {
        return modulator_samples.data() + offset(window);
    }
    std::int16_t *carrier_at(std::uint64_t window) {
        return carrier_samples.data() + offset(window);
    }
    Slot &slot(std::uint64_t window) {
        return ring[window == 0 ? 0 : 1 + static_cast<std::size_t>((window - 1) % slots)];
    }

private:
    std::size_t offset(std::uint64_t window) const {
        return window == 0 ? 0 : first + static_cast<std::size_t>((window - 1) % slots) * step;
    }
};

namespace {

// Whether the run reads the window's carrier: always the first window's, after it until the
// modulator's end.
bool has_carrier(const VocoderReadAhead &ahead, std::uint64_t window, const Slot &slot) {
    return ahead.carrier != nullptr && (window == 0 || slot.got != 0);
}

void read_windows(void *context) {
    auto &ahead = *static_cast<VocoderReadAhead *>(context);
    // A report here is kept, as a Failure, and made again on the taking thread.
    const sorvenda::ErrorScope scope;
    for (std::uint64_t window = 0;; ++window) {
        {
            // Window k >= 1 takes the slot of window k - slots, free once that is taken.
            std::unique_lock<std::mutex> held(ahead.lock);
            if (window >= ahead.windows_taken + ahead.slots) {
                ahead.reader_waits = true;
                ahead.taken.wait(held, [&] {
                    return ahead.stopping ||
                           window + ahead.batch <= ahead.windows_taken + ahead.slots;
                });
                ahead.reader_waits = false;
            }
            if (ahead.stopping) {
                return;
            }
        }
        const std::uint32_t count = window == 0 ? ahead.first : ahead.step;
        Slot &slot = ahead.slot(window);
        slot.failure = nullptr;
        slot.got = 0;
        // The run reads the first window's carrier whatever the modulator gave, and after that
        // stops at the modulator's end.
        try {
            slot.modulator_failed = true;
            slot.got = vocode_read_modulator(ahead.modulator, ahead.modulator_at(window), count);
            slot.modulator_failed = false;
            if (has_carrier(ahead, window, slot)) {
                vocode_read_carrier(ahead.carrier, ahead.carrier_at(window), count);
            }
        } catch (...) {
            slot.failure = std::current_exception();
        }
        const bool last = slot.failure || (window != 0 && slot.got == 0);
        bool wake = false;
        {
            const std::lock_guard<std::mutex> held(ahead.lock);
            ++ahead.windows_read;
            ahead.finished = last;
            wake = ahead.taker_waits &&
                   (last || ahead.windows_read >= ahead.windows_taken + ahead.batch);
        }
        if (wake) {
            ahead.read.notify_one();
        }
        if (last) {
            return;
        }
    }
}

// Makes the report a read made on the thread again here, where the run meets it, so that it
// takes this thread's way (its hook or scope) as it would have.
[[noreturn]] void report_again(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const sorvenda::Failure &report) {
        error_report_again(report);
    }
}

// Waits until the next window is read; returns its slot.
Slot &next_window(VocoderReadAhead &ahead) {
    std::unique_lock<std::mutex> held(ahead.lock);
    if (ahead.windows_read == ahead.windows_taken) {
        ahead.taker_waits = true;
        ahead.read.wait(held, [&] {
            if (ahead.windows_read == ahead.windows_taken) {
                return false;
            }
            // Enough for a batch, or the thread has read its last.
            return ahead.windows_read >= ahead.windows_taken + ahead.batch || ahead.finished;
        });
        ahead.taker_waits = false;
    }
    return ahead.slot(ahead.windows_taken);
}

// The window is done with: its slot goes back to the thread.
void window_taken(VocoderReadAhead &ahead) {
    bool wake = false;
    {
        const std::lock_guard<std::mutex> held(ahead.lock);
        ++ahead.windows_taken;
        wake = ahead.reader_waits &&
               ahead.windows_read + ahead.batch <= ahead.windows_taken + ahead.slots;
    }
    if (wake) {
        ahead.taken.notify_one();
    }
}

} // namespace

VocoderReadAhead *vocode_read_ahead_start(WaveFile *modulator, WaveFile *carrier,
                                          std::uint32_t first, std::uint32_t step) {
    auto *ahead = new (std::nothrow) VocoderReadAhead;
    if (ahead == nullptr) {
        error_report("malloc: out of memory");
    }
    ahead->modulator = modulator;
    ahead->carrier = carrier;
    ahead->first = first;
    ahead->step = step;
    ahead->slots = std::max<std::uint32_t>(4, RING_SAMPLES / std::max<std::uint32_t>(step, 1));
    ahead->batch = std::max<std::uint32_t>(1, ahead->slots / 4);
    const std::size_t samples = first + std::size_t{ahead->slots} * step;
    try {
        ahead->modulator_samples.resize(samples);
        if (carrier != nullptr) {
            ahead->carrier_samples.resize(samples);
        }
        ahead->ring.resize(std::size_t{ahead->slots} + 1);
    } catch (const std::bad_alloc &) {
        delete ahead;
        error_report("malloc: out of memory");
    }
    sigset_t previous;
    vocode_signals_block(&previous);
    bool started = true;
    try {
        ahead->thread = std::thread(read_windows, ahead);
    } catch (const std::exception &) {
        started = false;
    }
    vocode_signals_restore(&previous);
    if (!started) {
        delete ahead;
        return nullptr;
    }
    return ahead;
}

std::uint32_t vocode_read_ahead_modulator(VocoderReadAhead *ahead, std::int16_t *samples,
                                          std::uint32_t count) {
    Slot &slot = next_window(*ahead);
    if (slot.failure && slot.modulator_failed) {
        report_again(slot.failure);
    }
    std::memcpy(samples, ahead->modulator_at(ahead->windows_taken), count * sizeof(std::int16_t));
    // Read before the slot can go back to the thread.
    const std::uint32_t got = slot.got;
    if (!has_carrier(*ahead, ahead->windows_taken, slot)) {
        window_taken(*ahead);
    }
    return got;
}

void vocode_read_ahead_carrier(VocoderReadAhead *ahead, std::int16_t *samples,
                               std::uint32_t count) {
    Slot &slot = ahead->slot(ahead->windows_taken);
    if (slot.failure) {
        report_again(slot.failure);
    }
    std::memcpy(samples, ahead->carrier_at(ahead->windows_taken), count * sizeof(std::int16_t));
    window_taken(*ahead);
}

void vocode_read_ahead_stop(VocoderReadAhead *ahead) noexcept {
    if (ahead == nullptr) {
        return;
    }
    {
        const std::lock_guard<std::mutex> held(ahead->lock);
        ahead->stopping = true;
    }
    ahead->taken.notify_one();
    ahead->thread.join();
    delete ahead;
}
