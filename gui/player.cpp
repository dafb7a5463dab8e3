#include "player.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include <SDL2/SDL.h>

#include "error.h"
#include "wave.h"

namespace {

// 2 MB, about 24 s at 44.1 kHz. The device starts once the ring is full or the file read, so
// that a short file never waits on the reader, and a long one has the reader far ahead.
constexpr std::size_t RING_SIZE = std::size_t{1} << 20;
constexpr std::uint32_t READ_COUNT = 4096;
constexpr Uint16 DEVICE_FRAMES = 1024;
constexpr auto POLL = std::chrono::milliseconds(5);

} // namespace

// One file being read and played, on its own thread.
struct Player::Session {
    std::string path;
    VocoderIo io;
    std::vector<std::int16_t> ring = std::vector<std::int16_t>(RING_SIZE);
    // Counts of samples ever written to and read from the ring: only the reader thread moves
    // written, only the audio callback moves read.
    std::atomic<std::size_t> written{0};
    std::atomic<std::size_t> read{0};
    std::atomic<bool> all_written{false};
    std::atomic<bool> drained{false};
    std::atomic<bool> stopping{false};
    std::thread thread;

    static void callback(void *context, Uint8 *stream, int bytes) {
        auto &session = *static_cast<Session *>(context);
        auto *out = reinterpret_cast<std::int16_t *>(stream);
        const std::size_t wanted = static_cast<std::size_t>(bytes) / sizeof(std::int16_t);
        const bool complete = session.all_written.load(std::memory_order_acquire);
        const std::size_t head = session.written.load(std::memory_order_acquire);
        std::size_t tail = session.read.load(std::memory_order_relaxed);
        const std::size_t count = std::min(wanted, head - tail);
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = session.ring[(tail + i) % RING_SIZE];
        }
        std::fill(out + count, out + wanted, std::int16_t{0});
        tail += count;
        session.read.store(tail, std::memory_order_release);
        if (complete && tail == head) {
            session.drained.store(true, std::memory_order_release);
        }
    }

    // Waits until the callback has taken everything, or until a stop.
    void wait_for(const std::atomic<bool> &flag) const {
        while (!flag.load(std::memory_order_acquire) && !stopping.load()) {
            std::this_thread::sleep_for(POLL);
        }
    }

    // Reads into the ring until the file ends, the ring is full (when wait is false) or a stop.
    // False when the file has ended.
    bool feed(WaveFile *file, std::vector<std::int16_t> &block, int shift, bool wait) {
        while (!stopping.load()) {
            std::size_t room = RING_SIZE - (written.load() - read.load(std::memory_order_acquire));
            if (room < block.size()) {
                if (!wait) {
                    return true;
                }
                std::this_thread::sleep_for(POLL);
                continue;
            }
            std::uint32_t count =
                wave_read(file, block.data(), static_cast<std::uint32_t>(block.size()));
            if (count == 0) {
                return false;
            }
            std::size_t at = written.load(std::memory_order_relaxed);
            for (std::uint32_t i = 0; i < count; ++i) {
                ring[(at + i) % RING_SIZE] = static_cast<std::int16_t>(block[i] * (1 << shift));
            }
            written.store(at + count, std::memory_order_release);
        }
        return true;
    }

    // The reader thread: opens the file, fills the ring, opens the device, feeds the ring to
    // the file's end and lets the device play its last buffers. Returns the reason when the
    // file could not be read or no device opened, else empty.
    QString run() {
        sorvenda::ErrorScope scope;
        WavePtr file;
        WaveInfo info{};
        std::vector<std::int16_t> block(READ_COUNT);
        // 8-bit samples come as -128 .. 127.
        int shift = 0;
        bool more = false;
        try {
            file.reset(io.open_input != nullptr
                           ? io.open_input(io.context, path.c_str(), VOCODE_ROLE_MODULATOR, info)
                           : wave_open(path.c_str(), info));
            if (info.channels != 1) {
                return QStringLiteral("%1: only mono files can be played")
                    .arg(QString::fromLocal8Bit(path));
            }
            shift = 16 - info.bits;
            // SDL plays silence from the moment the device opens: the samples are ready first.
            more = feed(file.get(), block, shift, false);
        } catch (const sorvenda::Failure &failure) {
            return QString::fromLocal8Bit(failure.message());
        }
        if (!more) {
            all_written.store(true, std::memory_order_release);
        }

        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Sorvenda");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            return QStringLiteral("No audio output: %1")
                .arg(QString::fromLocal8Bit(SDL_GetError()));
        }
        SDL_AudioSpec wanted{};
        wanted.freq = info.rate;
        wanted.format = AUDIO_S16SYS;
        wanted.channels = 1;
        wanted.samples = DEVICE_FRAMES;
        wanted.callback = callback;
        wanted.userdata = this;
        SDL_AudioSpec got{};
        // SDL converts to what the device takes, so the samples reach it as they are.
        SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, 0);
        if (device == 0) {
            QString reason =
                QStringLiteral("No audio output: %1").arg(QString::fromLocal8Bit(SDL_GetError()));
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return reason;
        }
        SDL_PauseAudioDevice(device, 0);

        QString reason;
        try {
            if (more) {
                feed(file.get(), block, shift, true);
            }
        } catch (const sorvenda::Failure &failure) {
            reason = QString::fromLocal8Bit(failure.message());
        }
        all_written.store(true, std::memory_order_release);
        wait_for(drained);
        if (!stopping.load()) {
            // The device still holds up to two periods of SDL's buffer.
            std::this_thread::sleep_for(
                std::chrono::milliseconds(2000 * got.samples / std::max(got.freq, 1) + 20));
        }
        SDL_CloseAudioDevice(device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return reason;
    }
};

Player::Player(QObject *parent) : QObject(parent) {}

Player::~Player() {
    stop();
}

void Player::play(const std::string &path, const VocoderIo &io) {
    stop();
    session_ = std::make_unique<Session>();
    session_->path = path;
    session_->io = io;
    active_ = true;
    Session *session = session_.get();
    const std::uint64_t generation = ++generation_;
    session->thread = std::thread([this, session, generation] {
        QString reason = session->run();
        // SDL keeps its error text per thread; this one is none of SDL's own.
        SDL_TLSCleanup();
        QMetaObject::invokeMethod(
            this, [this, generation, reason] { ended(generation, reason); }, Qt::QueuedConnection);
    });
}

void Player::stop() {
    if (!session_) {
        return;
    }
    session_->stopping.store(true);
    session_->thread.join();
    session_.reset();
    if (active_) {
        active_ = false;
        Q_EMIT finished();
    }
}

// A session's end, on the player's thread. A session already stopped, or replaced, has nothing
// more to say.
void Player::ended(std::uint64_t generation, const QString &reason) {
    if (!session_ || generation != generation_) {
        return;
    }
    session_->thread.join();
    session_.reset();
    active_ = false;
    if (reason.isEmpty()) {
        Q_EMIT finished();
    } else {
        Q_EMIT failed(reason);
    }
}
