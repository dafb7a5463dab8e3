// Listening: one sound file at a time through the system's audio output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QObject>
#include <QString>

#include "vocoder.h"

// Plays through SDL's audio output, which reaches ALSA's default device (and so PipeWire's and
// PulseAudio's ALSA plug-ins) or those servers directly. A thread of the player's own reads the
// file through the opener it is given, as the engine reads a modulator (to mono), and
// feeds the samples to the audio callback through a ring, so that the window never waits and
// the callback only copies. The signals arrive on the player's thread, through its event loop.
class Player : public QObject {
    Q_OBJECT

public:
    explicit Player(QObject *parent = nullptr);
    ~Player() override;
    Player(const Player &) = delete;
    Player &operator=(const Player &) = delete;

    // Stops what plays, then plays path (the file system's bytes), opened through io's
    // open_input (wave_open when it has none).
    void play(const std::string &path, const VocoderIo &io);
    // Stops reading and playing at once. finished follows when something was playing.
    void stop();
    // True from play until finished or failed is sent.
    bool active() const { return active_; }

Q_SIGNALS:
    void finished();                    // played to its end, or stopped
    void failed(const QString &reason); // the file could not be read, or no audio output opened

private:
    struct Session;
    void ended(std::uint64_t generation, const QString &reason);

    std::unique_ptr<Session> session_;
    std::uint64_t generation_ = 0; // of the latest session
    bool active_ = false;
};
