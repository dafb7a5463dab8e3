// sorvenda-cli --carrier-midi: the real program vocodes a steady noise with carriers played from
// the MIDI files of tests/fixtures/midi (written by mido), and what it writes sings their notes,
// at their times, on the channels chosen, with the same bytes on every thread count. Broken
// files and wrong options fail as the other carriers do.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pitch.h"
#include "test_support.h"
#include "wave.h"

namespace {

// The path of the program and the source directory come in as macros of the build, so the tests
// start the built binary as a process of its own and see only its exit status, its messages and
// its files.
const std::string CLI = SORVENDA_CLI;
const std::string FIXTURES = std::string(SORVENDA_SOURCE_DIR) + "/tests/fixtures/midi/";
// The modulator is written at this rate, and the tests turn seconds into sample positions of the
// output with it, so the two have to agree.
constexpr std::uint32_t RATE = 22050;

class NotesCli : public testing::Test {
protected:
    // gtest builds a new fixture object for each test, so each one gets its own directory and its
    // own modulator. The seed is fixed, which makes the noise the same on every run of one build.
    void SetUp() override {
        // White noise, steady: each band of the output takes the carrier as it is.
        std::mt19937 random(11);
        std::uniform_int_distribution<std::int32_t> level(-8000, 8000);
        std::vector<std::int32_t> samples(3 * RATE);
        for (std::int32_t &s : samples) {
            s = level(random);
        }
        write_pcm_wave(modulator(), RATE, 16, 1, samples);
    }

    std::string modulator() const { return dir_.file("noise.wav"); }
    std::string output() const { return dir_.file("out.wav"); }

    // The options come after -q and keep the caller's order, with the operands last. Nothing is
    // checked here, so that tests of failures can look at the status and the message themselves.
    ProcessResult run(const std::vector<std::string> &options) const {
        std::vector<std::string> argv = {CLI, "-q"};
        argv.insert(argv.end(), options.begin(), options.end());
        return run_process(argv, dir_.path().string());
    }

    // The output of a run with the carrier played from the fixture, the options before it.
    std::vector<float> sung(const std::string &fixture, std::vector<std::string> options = {}) {
        // A test may call this several times and the output of the call before is then still
        // there. Without -y the program would refuse to replace an existing sound file, with
        // status 2.
        options.push_back("-y");
        options.push_back("--carrier-midi=" + FIXTURES + fixture);
        options.push_back(modulator());
        options.push_back(output());
        const ProcessResult result = run(options);
        // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and
        // this function returns samples.
        EXPECT_EQ(result.status, 0) << result.err;
        HookGuard guard;
        WaveInfo info{};
        WavePtr handle(wave_open(output().c_str(), info));
        std::vector<std::int16_t> samples(static_cast<std::size_t>(info.length));
        // The vector is cut to the count really read, so a short read shows as a shorter output
        // and not as zeros at its end, which the silence checks would take for silence.
        samples.resize(
            wave_read(handle.get(), samples.data(), static_cast<std::uint32_t>(samples.size())));
        std::vector<float> out(samples.begin(), samples.end());
        for (float &v : out) {
            v /= 32767.0f;
        }
        return out;
    }

    // The range holds its first sample and not its last: 0.2 to 0.8 s is samples 4410 up to, but
    // without, 17640. Nothing is clamped, so the end must lie within the output. The latest asked
    // for is 2.9 s, which is sample 63945 of at least 66150.
    static std::vector<float> seconds(const std::vector<float> &x, double from, double to) {
        return std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(from * RATE),
                                  x.begin() + static_cast<std::ptrdiff_t>(to * RATE));
    }

    TempDir dir_;
};

} // namespace

TEST_F(NotesCli, OneNoteSingsItsPitchForTheModulatorsLength) {
    const std::vector<float> x = sung("a4.mid");
    // The modulator's 3 s, rounded up to whole windows of 1024 samples with 512 shared.
    EXPECT_GE(x.size(), 3u * RATE);
    // By that rule 66150 samples need 129 steps of 512 and the 512 shared at the end, but 128
    // steps and the same end reach only 66048. The output then has 66560 samples, 410 more than
    // the modulator.
    EXPECT_LT(x.size(), 3u * RATE + 1024);
    // The ratio makes the tolerance the same for every note: 0.003 is about 5 cents, while a
    // neighbouring semitone is off by about 0.06.
    EXPECT_NEAR(pitch_of(seconds(x, 0.2, 0.8), RATE) / note_hz(69), 1.0, 0.003);
    // After the note (1 s and a window) the carrier and so the output are silent.
    EXPECT_EQ(rms(seconds(x, 1.1, 2.9)), 0.0);
}

TEST_F(NotesCli, ASequenceSingsEachNoteAtItsTime) {
    // C4 D4 E4 F4 from 0, 0.5, 1 and 1.5 s, each 0.25 s long; a window is 46 ms.
    const std::vector<float> x = sung("sequence.mid");
    const int notes[] = {60, 62, 64, 65};
    for (int i = 0; i < 4; ++i) {
        const double start = 0.5 * i;
        // The pitch is measured from 50 ms after the start, past the first window, to 50 ms before
        // the note ends, so neither the onset nor the note's end disturbs it.
        EXPECT_NEAR(pitch_of(seconds(x, start + 0.05, start + 0.2), RATE) / note_hz(notes[i]), 1.0,
                    0.003)
            << i;
        // The gap begins 70 ms after the note's end, longer than a window, and stops 70 ms before
        // the next note. The limit of 1e-4 is about three steps of a 16-bit sample.
        EXPECT_LT(rms(seconds(x, start + 0.32, start + 0.43)), 1e-4) << i;
    }
}

TEST_F(NotesCli, TempoChangesMoveTheNotes) {
    // A3 B3 C#4 D4 at 0, 0.5, 1.0 and 1.25 s: the tempo doubles at the third.
    const std::vector<float> x = sung("tempo_change.mid");
    const struct {
        double from, to;
        int note;
    } spans[] = {{0.05, 0.45, 57}, {0.55, 0.95, 59}, {1.05, 1.2, 61}, {1.3, 1.45, 62}};
    // Each span keeps 50 ms away from the starts of its note and of the next. If the tempo change
    // were ignored, the fourth note would start at 1.5 s and the span from 1.3 s would not hold
    // its pitch.
    for (const auto &span : spans) {
        EXPECT_NEAR(pitch_of(seconds(x, span.from, span.to), RATE) / note_hz(span.note), 1.0, 0.003)
            << span.note;
    }
    EXPECT_LT(rms(seconds(x, 1.6, 2.9)), 1e-4);
}

TEST_F(NotesCli, AChordSingsEveryVoice) {
    const std::vector<float> x = seconds(sung("chord.mid"), 0.1, 0.9);
    for (int note : {60, 64, 67}) {
        EXPECT_GT(level_at(x, note_hz(note), RATE), 0.01) << note;
    }
    // These notes lie one or two semitones from those of the chord. Their low level shows that the
    // energy sits at the chord's pitches and is not spread over the spectrum, which the first loop
    // alone would not tell.
    for (int note : {62, 65, 69}) {
        EXPECT_LT(level_at(x, note_hz(note), RATE), 0.002) << note;
    }
}

TEST_F(NotesCli, ChannelTenIsLeftOutUnlessChosen) {
    // C4 on channel 1, G4 on channel 10, E4 on channel 3; G4 is no harmonic of the others.
    const struct {
        std::vector<std::string> options;
        bool c4, g4, e4;
    } cases[] = {
        {{}, true, false, true},
        {{"--midi-channel=10"}, false, true, false},
        {{"--midi-channel=3"}, false, false, true},
        {{"--midi-channel=all"}, true, true, true},
    };
    for (const auto &c : cases) {
        const std::vector<float> x = seconds(sung("channels.mid", c.options), 0.1, 0.9);
        const std::string named = c.options.empty() ? "default" : c.options[0];
        // Comparing the result of the test with the expected flag checks both ways at once: a
        // chosen channel must be heard and one left out must not.
        EXPECT_EQ(level_at(x, note_hz(60), RATE) > 0.005, c.c4) << named;
        EXPECT_EQ(level_at(x, note_hz(67), RATE) > 0.005, c.g4) << named;
        EXPECT_EQ(level_at(x, note_hz(64), RATE) > 0.005, c.e4) << named;
    }
}

TEST_F(NotesCli, TheSeventeenthNoteReleasesTheOldest) {
    const std::vector<float> x = seconds(sung("seventeen.mid"), 0.3, 0.95);
    // Notes 48 to 64 are seventeen, one more than can sound together. Note 48 is the lowest, so no
    // harmonic of the others can fall on its pitch and hide that it was released.
    EXPECT_LT(level_at(x, note_hz(48), RATE), 0.0005);
    for (int note = 49; note < 65; ++note) {
        EXPECT_GT(level_at(x, note_hz(note), RATE), 0.003) << note;
    }
}

TEST_F(NotesCli, ATrackIsChosenAndTheWaveToo) {
    // The first track of sequence.mid holds the tempo alone.
    EXPECT_EQ(rms(sung("sequence.mid:1")), 0.0);
    // The number after the colon counts tracks from 1, as 0 stands for every track. Track 2 has to
    // sound, or the silence of track 1 would prove nothing.
    EXPECT_GT(rms(sung("sequence.mid:2")), 0.01);
    const std::vector<float> saw = seconds(sung("a4.mid"), 0.2, 0.8);
    const std::vector<float> square = seconds(sung("a4.mid", {"--midi-wave=square"}), 0.2, 0.8);
    // A square wave has no even harmonics.
    EXPECT_GT(level_at(saw, 880.0, RATE), 0.005);
    // 880 Hz is the second harmonic of A4 and 1320 Hz the third. The saw shows that 880 Hz does
    // get through the vocoder, and the level at 1320 Hz shows that the square is not merely quiet.
    EXPECT_LT(level_at(square, 880.0, RATE), 0.001);
    EXPECT_GT(level_at(square, 1320.0, RATE), 0.005);
}

TEST_F(NotesCli, EveryThreadCountWritesTheSameBytes) {
    sung("tempo_change.mid", {"--threads=1", "--window-ms=20"});
    // The bytes are kept in memory because the runs below write to the same path.
    const std::vector<std::uint8_t> one = read_bytes(output());
    for (const char *threads : {"--threads=2", "--threads=3", "--threads=8"}) {
        sung("tempo_change.mid", {threads, "--window-ms=20"});
        EXPECT_EQ(read_bytes(output()), one) << threads;
    }
}

TEST_F(NotesCli, ABrokenFileFailsInOneLineAndLeavesTheOutput) {
    const std::string broken = dir_.file("broken.mid");
    write_bytes(broken, {'M', 'T', 'h', 'd', 0,   0, 0, 6, 0, 0,    0,    1, 0,
                         96,  'M', 'T', 'r', 'k', 0, 0, 0, 9, 0x00, 0x90, 60});
    // These bytes are no sound file. The run has no -y, and an existing sound file as the output
    // would be refused with status 2 in place of the error looked for here.
    write_bytes(output(), {1, 2, 3});
    UnchangedFiles unchanged;
    unchanged.add(output());
    unchanged.add(broken);
    const ProcessResult result = run({"--carrier-midi=" + broken, modulator(), output()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "sorvenda-cli: midi_open " + broken + ": track 1 is cut short\n");
    // The three entries are the noise, the output and the broken file. A temporary file left
    // behind by the failed run would be a fourth.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              3);
    const ProcessResult missing = run({"--carrier-midi=missing.mid", modulator(), output()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "sorvenda-cli: fopen missing.mid: No such file or directory\n");
}

struct UsageCase {
    // This becomes part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, or gtest rejects it.
    const char *name;
    std::vector<std::string> arguments;
    const char *message; // after "sorvenda-cli: ", before "; see 'sorvenda-cli --help'"
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of UsageCase.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const UsageCase &c, std::ostream *out) {
    *out << c.name;
}

// Which operands are expected depends on the carrier options, and the later one decides. In the
// last two cases --carrier-synth follows --carrier-midi: a wave brings the synthesiser's wording,
// and off brings back the usage with a CARRIER operand, so the MIDI carrier is dropped as well.
const UsageCase USAGE_CASES[] = {
    {"ThirdOperand",
     {"--carrier-midi=a.mid", "m.wav", "c.wav", "o.wav"},
     "unexpected operand 'o.wav' after OUTPUT (the carrier is played from --carrier-midi)"},
    {"MissingOutput",
     {"--carrier-midi=a.mid", "m.wav"},
     "missing operand OUTPUT (usage: sorvenda-cli [options] --carrier-midi=FILE.mid[:TRACK] "
     "MODULATOR OUTPUT)"},
    {"NoName",
     {"--carrier-midi=:2", "m.wav", "o.wav"},
     "--carrier-midi takes FILE or FILE:TRACK with TRACK from 0 (every track) to 65535, not ':2'"},
    {"TrackTooLarge",
     {"--carrier-midi=a.mid:65536", "m.wav", "o.wav"},
     "--carrier-midi takes FILE or FILE:TRACK with TRACK from 0 (every track) to 65535, not "
     "'a.mid:65536'"},
    {"ChannelZero",
     {"--carrier-midi=a.mid", "--midi-channel=0", "m.wav", "o.wav"},
     "--midi-channel takes a whole number from 1 to 16, or all, not '0'"},
    {"ChannelSeventeen",
     {"--carrier-midi=a.mid", "--midi-channel=17", "m.wav", "o.wav"},
     "--midi-channel takes a whole number from 1 to 16, or all, not '17'"},
    {"NoiseWave",
     {"--carrier-midi=a.mid", "--midi-wave=noise", "m.wav", "o.wav"},
     "--midi-wave takes one of saw, square, triangle, pulse, not 'noise'"},
    {"ChannelWithoutNotes",
     {"--midi-channel=2", "m.wav", "c.wav", "o.wav"},
     "--midi-channel and --midi-wave choose the notes of --carrier-midi, which is not given"},
    {"SynthAfterMidi",
     {"--carrier-midi=a.mid", "--carrier-synth=saw:110", "m.wav", "c.wav", "o.wav"},
     "unexpected operand 'o.wav' after OUTPUT (the carrier is synthesised)"},
    {"SynthOffAfterMidi",
     {"--carrier-midi=a.mid", "--carrier-synth=off", "m.wav", "o.wav"},
     "missing operand OUTPUT (usage: sorvenda-cli [options] MODULATOR CARRIER OUTPUT)"},
};

class NotesCliUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(NotesCliUsage, IsRefusedBeforeAnythingOpens) {
    const UsageCase &c = GetParam();
    TempDir dir;
    std::vector<std::string> argv = {CLI};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    // The directory is new and none of the files named in the arguments is put there. Status 2
    // with the usage message, and not status 1 with an error from opening a file, shows that the
    // command line was judged first.
    const ProcessResult result = run_process(argv, dir.path().string());
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "sorvenda-cli: " + std::string(c.message) + "; see 'sorvenda-cli --help'\n");
}

INSTANTIATE_TEST_SUITE_P(Arguments, NotesCliUsage, testing::ValuesIn(USAGE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(NotesCli, AnExistingSoundFileAsTheOutputNeedsYes) {
    // The copy makes the output a real sound file. As the same bytes are still in the modulator,
    // the last check can compare the two to see that the refused run wrote nothing.
    write_bytes(output(), read_bytes(modulator()));
    const ProcessResult result =
        run({"--carrier-midi=" + FIXTURES + "a4.mid", modulator(), output()});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "sorvenda-cli: " + output() +
                              " is an existing sound file, and with a carrier played from "
                              "--carrier-midi the operands are MODULATOR OUTPUT: -y replaces it; "
                              "see 'sorvenda-cli --help'\n");
    EXPECT_EQ(read_bytes(output()), read_bytes(modulator()));
}

TEST_F(NotesCli, TheMidiFileIsAnInputTheOutputMayNotReplace) {
    const std::string melody = dir_.file("melody.mid");
    // The fixture is copied first, so that a run which did replace its input would destroy the
    // copy and not the file in the source tree.
    write_bytes(melody, read_bytes(FIXTURES + "a4.mid"));
    const ProcessResult result = run({"--carrier-midi=" + melody, modulator(), melody});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "sorvenda-cli: vocode_open_files " + melody +
                              ": output file is one of the input files\n");
    EXPECT_EQ(read_bytes(melody), read_bytes(FIXTURES + "a4.mid"));
}
