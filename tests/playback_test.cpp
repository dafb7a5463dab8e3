// Listening in the studio window, for real: SDL's ALSA output with ALSA's default device pointed
// at a file (an .asoundrc of type file in a scratch HOME), so that what Play sends to the device
// can be read back; SDL's paced dummy output where only the timing matters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "files.h"
#include "main_window.h"
#include "offscreen.h"
#include "player.h"
#include "studio_window.h"
#include "test_support.h"

namespace {

const std::string fixtures = SORVENDA_SOURCE_DIR "/tests/fixtures";
const std::string examples = SORVENDA_SOURCE_DIR "/examples";

// The scratch HOME: its .asoundrc sends ALSA's default device to played.raw.
std::filesystem::path home;

std::filesystem::path played() {
    return home / "played.raw";
}

template <typename F> bool wait_until(F done, int seconds = 20) {
    for (int i = 0; i < seconds * 100 && !done(); ++i) {
        QTest::qWait(10);
    }
    return done();
}

// The samples of path as the window reads them: through the converting opener, the channels
// mixed or that channel alone.
std::vector<std::int16_t> samples_of(const std::string &path, std::uint32_t channel = 0) {
    ConvertFiles files;
    files.channel = channel;
    VocoderIo io = convert_files_io(files);
    WaveInfo info{};
    WavePtr file(io.open_input(io.context, path.c_str(), VOCODE_ROLE_MODULATOR, info));
    std::vector<std::int16_t> samples(info.length);
    EXPECT_EQ(wave_read(file.get(), samples.data(), info.length), info.length);
    return samples;
}

// What reached the device, as 16-bit samples in the machine's order.
std::vector<std::int16_t> played_samples() {
    std::vector<std::uint8_t> bytes = read_bytes(played().string());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The device got exactly the file's samples, in order, with nothing around them but the silence
// that a device plays from its opening and until its closing.
void expect_played(const std::vector<std::int16_t> &expected) {
    const std::vector<std::int16_t> got = played_samples();
    auto sound = [](std::int16_t sample) { return sample != 0; };
    const auto first = std::find_if(expected.begin(), expected.end(), sound) - expected.begin();
    const auto offset = (std::find_if(got.begin(), got.end(), sound) - got.begin()) - first;
    ASSERT_GE(offset, 0);
    ASSERT_GE(got.size(), offset + expected.size());
    const auto start = got.begin() + offset;
    const auto [differs, _] = std::mismatch(expected.begin(), expected.end(), start);
    EXPECT_EQ(differs, expected.end())
        << "sample " << differs - expected.begin() << " of " << expected.size() << " differs";
    EXPECT_TRUE(std::all_of(start + static_cast<std::ptrdiff_t>(expected.size()), got.end(),
                            [](std::int16_t sample) { return sample == 0; }));
}

class Playback : public testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "alsa", 1);
        unsetenv("AUDIODEV");
        std::filesystem::remove(played());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void TearDown() override { unsetenv("AUDIODEV"); }

    bool idle() const { return !window.player()->active() && !window.vocoding(); }

    TempDir dir;
    std::vector<QString> shown;
    StudioWindow window{
        [this](QWidget *, const QString &text, RequesterIcon) { shown.push_back(text); },
        QString::fromStdString(dir.file("studio.conf"))};
};

// Vocode and Listen from its keys or its button.
class VocodeAndListen : public Playback, public testing::WithParamInterface<bool> {};

TEST_P(VocodeAndListen, ThenPlayOutputSendTheOutputsSamples) {
    const std::string output = dir.file("robot.wav");
    window.setFiles({QString::fromStdString(examples + "/modulator.wav"),
                     QString::fromStdString(examples + "/carrier.wav"),
                     QString::fromStdString(output)});
    if (GetParam()) {
        QTest::mouseClick(window.button_vocode_listen, Qt::LeftButton);
    } else {
        QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
    }
    ASSERT_TRUE(window.vocoding());
    ASSERT_TRUE(wait_until([this] { return window.player()->active(); }));
    EXPECT_EQ(window.play_output->text(), "Stop");
    ASSERT_TRUE(wait_until([this] { return idle(); }));
    EXPECT_TRUE(shown.empty()) << shown.front().toStdString();
    EXPECT_EQ(window.play_output->text(), "Play");
    const std::vector<std::int16_t> expected = samples_of(output);
    ASSERT_GT(expected.size(), 20000u);
    expect_played(expected);

    std::filesystem::remove(played());
    QTest::keyClick(&window, Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(window.player()->active());
    ASSERT_TRUE(wait_until([this] { return idle(); }));
    expect_played(expected);
}

INSTANTIATE_TEST_SUITE_P(Playback, VocodeAndListen, testing::Bool(), [](const auto &info) {
    return std::string(info.param ? "Button" : "CtrlL");
});

// Each field's Play plays its own file, read as a run reads it: channels mixed to mono or the
// channel chosen, 8-bit samples scaled to the device's 16 bits.
struct PlayCase {
    const char *name;
    const char *file;
    int field;
    int scale;
    std::uint32_t channel = 0;
};

class PlayField : public Playback, public testing::WithParamInterface<PlayCase> {};

TEST_P(PlayField, SendsTheFilesSamplesAsTheRunReadsThem) {
    const PlayCase &c = GetParam();
    const std::string path = fixtures + "/" + c.file;
    QStringList files = {"", "", ""};
    files[c.field] = QString::fromStdString(path);
    window.setFiles(files);
    window.setReading({c.channel, false});
    QPushButton *plays[] = {window.play_modulator, window.play_carrier, window.play_output};
    plays[c.field]->click();
    EXPECT_EQ(plays[c.field]->text(), "Stop");
    ASSERT_TRUE(wait_until([this] { return idle(); }));
    EXPECT_TRUE(shown.empty()) << shown.front().toStdString();
    std::vector<std::int16_t> expected = samples_of(path, c.channel);
    for (std::int16_t &sample : expected) {
        sample = static_cast<std::int16_t>(sample * c.scale);
    }
    expect_played(expected);
}

const PlayCase play_cases[] = {
    {"StereoFlacModulator", "convert/sox_16_stereo.flac", 0, 1},
    {"Mp3Carrier", "convert/ffmpeg_stereo.mp3", 1, 1},
    {"EightBitOutput", "sox_8_mono.wav", 2, 256},
    {"SecondChannelOfTheCarrier", "convert/sox_24_stereo.wav", 1, 1, 2},
};

INSTANTIATE_TEST_SUITE_P(Fields, PlayField, testing::ValuesIn(play_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Playback, NoAudioDeviceGivesTheReasonAndTheWindowGoesOn) {
    setenv("AUDIODEV", "no_such_device", 1);
    window.setFiles({QString::fromStdString(examples + "/modulator.wav"), "", ""});
    window.play_modulator->click();
    ASSERT_TRUE(wait_until([this] { return idle(); }));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].startsWith("No audio output: ")) << shown[0].toStdString();
    EXPECT_GT(shown[0].size(), QString("No audio output: ").size());
    EXPECT_EQ(window.play_modulator->text(), "Play");
    EXPECT_TRUE(window.play_modulator->isEnabled());
}

TEST_F(Playback, AFileThatCannotBeReadGivesTheReadersMessage) {
    const std::string path = dir.file("broken.wav");
    write_bytes(path, {'R', 'I', 'F', 'F', 1, 2, 3});
    window.setFiles({"", QString::fromStdString(path), ""});
    window.play_carrier->click();
    ASSERT_TRUE(wait_until([this] { return idle(); }));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].contains("broken.wav")) << shown[0].toStdString();
    EXPECT_FALSE(std::filesystem::exists(played()));
}

// On SDL's dummy output, which takes samples at the rate a device would: a second press, Esc,
// or another field's Play stop what plays.
TEST_F(Playback, SecondPressEscapeOrAnotherPlayStopsPlaying) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const QString speech = QString::fromStdString(examples + "/modulator.wav");
    window.setFiles({speech, QString::fromStdString(examples + "/carrier.wav"), ""});

    window.play_modulator->click();
    QTest::qWait(200);
    ASSERT_TRUE(window.player()->active());
    window.play_modulator->click();
    EXPECT_FALSE(window.player()->active());
    EXPECT_EQ(window.play_modulator->text(), "Play");

    window.play_modulator->click();
    QTest::qWait(100);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.player()->active());

    window.play_modulator->click();
    QTest::qWait(100);
    window.play_carrier->click();
    EXPECT_TRUE(window.player()->active());
    EXPECT_EQ(window.play_modulator->text(), "Play");
    EXPECT_EQ(window.play_carrier->text(), "Stop");
    window.play_carrier->click();
    EXPECT_FALSE(window.player()->active());
    EXPECT_TRUE(shown.empty());
}

} // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler(quiet_offscreen);
    // A HOME of the test's own before anything reads ALSA's configuration.
    char pattern[] = "/tmp/sorvenda-playback-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    home = pattern;
    setenv("HOME", pattern, 1);
    if (std::FILE *rc = std::fopen((home / ".asoundrc").c_str(), "w")) {
        std::fprintf(rc,
                     "pcm.!default {\n"
                     "    type file\n"
                     "    slave.pcm \"null\"\n"
                     "    file \"%s\"\n"
                     "    format \"raw\"\n"
                     "}\n",
                     played().c_str());
        std::fclose(rc);
    }
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::filesystem::remove_all(home);
    return status;
}
