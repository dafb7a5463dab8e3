// The engine as a library user meets it: the one-call file run, and the job's operations called
// without an error hook and in orders the interface does not allow.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <latch>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "file_run.h"
#include "test_support.h"
#include "tone_files.h"
#include "vocoder.h"

namespace {

class FileRun : public testing::Test {
protected:
    void SetUp() override {
        previous_ = error_hook;
        error_hook = nullptr; // a library user installs none
        write_sound(modulator, tone(9000, 41.0));
        write_sound(carrier, tone(3000, 13.0));
        inputs.add(modulator);
        inputs.add(carrier);
    }
    void TearDown() override { error_hook = previous_; }

    // The names in the folder, so that a test can see that nothing was left beside the output.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The Parts' sequence on a job, run with a hook that throws, for comparison.
    std::vector<std::uint8_t> job_run(const std::string &path) {
        HookGuard guard;
        VocoderJob job;
        job.modulator_name = modulator.c_str();
        job.carrier_name = carrier.c_str();
        job.output_name = path.c_str();
        vocode_open_files(job);
        vocode_derive_sizes(job, 67, 50);
        vocode_run(job);
        vocode_release(job);
        return read_bytes(path);
    }

    TempDir dir;
    std::string modulator = dir.file("m.wav");
    std::string carrier = dir.file("c.wav");
    std::string output = dir.file("o.wav");
    UnchangedFiles inputs;

private:
    ErrorHook previous_ = nullptr;
};

struct Counting {
    int ready = 0;
    std::uint32_t begun = 0;
    std::int32_t stop_at = -1;
    std::vector<std::int32_t> steps;
    int ends = 0;
};

VocoderProgress counting_progress(Counting &counting) {
    return VocoderProgress{
        &counting,
        [](void *c, const VocoderFileResult &sizes) {
            ++static_cast<Counting *>(c)->ready;
            EXPECT_EQ(sizes.window_length, 512u);
        },
        [](void *c, std::uint32_t count) { static_cast<Counting *>(c)->begun = count; },
        [](void *c, std::int32_t index) {
            auto &counting = *static_cast<Counting *>(c);
            counting.steps.push_back(index);
            return index == counting.stop_at ? 1 : 0;
        },
        [](void *c) { ++static_cast<Counting *>(c)->ends; }};
}

TEST_F(FileRun, WritesWhatTheJobWritesAndTellsTheSizes) {
    VocoderFileRequest request;
    request.modulator = modulator.c_str();
    request.carrier = carrier.c_str();
    request.output = output.c_str();
    Counting counting;
    request.progress = counting_progress(counting);
    VocoderFileResult result;
    ASSERT_TRUE(vocode_run_file(request, result)) << result.message;
    EXPECT_EQ(read_bytes(output), job_run(dir.file("job.wav")));
    EXPECT_EQ(result.rate, 8000u);
    EXPECT_EQ(result.window_length, 512u);
    EXPECT_EQ(result.window_overlap, 256u);
    EXPECT_EQ(result.band_count, 16);
    EXPECT_EQ(result.modulator_length, 9000u);
    EXPECT_EQ(result.output_info.format, WAVE_FORMAT_RIFF);
    EXPECT_EQ(result.output_info.bits, 16);
    // 512 + 34 * 256 covers the 9000 samples.
    EXPECT_EQ(result.samples, 512u + 34u * 256u);
    EXPECT_EQ(read_bytes(output).size(), 44u + 2u * result.samples);
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(counting.ready, 1);
    EXPECT_EQ(counting.begun, (9000u - 256u) / 256u);
    EXPECT_EQ(counting.ends, 1);
}

TEST_F(FileRun, StopsWhereStepAsksAndSaysSo) {
    VocoderFileRequest request;
    request.modulator = modulator.c_str();
    request.carrier = carrier.c_str();
    request.output = output.c_str();
    Counting counting;
    counting.stop_at = 3;
    request.progress = counting_progress(counting);
    VocoderFileResult result;
    ASSERT_TRUE(vocode_run_file(request, result)) << result.message;
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.samples, 512u + 3u * 256u);
    EXPECT_EQ(counting.steps, (std::vector<std::int32_t>{0, 1, 2, 3, 2}));
}

// Each failure comes back as a value: the process goes on, the hook installed (none) is never
// needed, and nothing is left in the folder beside the inputs.
struct FailureCase {
    const char *name;
    bool missing_carrier;
    const char *VocoderFileRequest::*null_name; // a name the request leaves null, or none
    std::int32_t bands;
    std::uint32_t overlap;
    ErrorKind kind;
    std::int32_t role;
    const char *message_start;
};

class FileRunFailure : public FileRun, public testing::WithParamInterface<FailureCase> {};

TEST_P(FileRunFailure, ReturnsTheErrorAndLeavesNothing) {
    const FailureCase &c = GetParam();
    write_bytes(output, {1, 2, 3});
    const std::vector<std::string> before = listing();
    VocoderFileRequest request;
    request.modulator = modulator.c_str();
    const std::string missing = dir.file("missing.wav");
    request.carrier = c.missing_carrier ? missing.c_str() : carrier.c_str();
    request.output = output.c_str();
    if (c.null_name != nullptr) {
        request.*c.null_name = nullptr;
    }
    request.settings.band_count = c.bands;
    request.settings.overlap_percent = c.overlap;
    VocoderFileResult result;
    EXPECT_FALSE(vocode_run_file(request, result));
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.role, c.role);
    EXPECT_TRUE(result.message.starts_with(c.message_start)) << result.message;
    EXPECT_NE(result.message.back(), '\n');
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(read_bytes(output), (std::vector<std::uint8_t>{1, 2, 3}));
}

const FailureCase failure_cases[] = {
    {"MissingCarrier", true, nullptr, 16, 50, ErrorKind::io, VOCODE_ROLE_CARRIER, "fopen "},
    {"NoCarrierName", false, &VocoderFileRequest::carrier, 16, 50, ErrorKind::usage, -1,
     "vocode_open_files: the job names no carrier file"},
    {"NoOutputName", false, &VocoderFileRequest::output, 16, 50, ErrorKind::usage, -1,
     "vocode_open_files: the job names no output file"},
    {"NoBands", false, nullptr, 0, 50, ErrorKind::usage, -1,
     "vocode_derive_sizes: a band count of 0 is below 1"},
    {"WholeOverlap", false, nullptr, 16, 100, ErrorKind::usage, -1,
     "vocode_derive_sizes: an overlap of 100 % is not below 100 %"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FileRunFailure, testing::ValuesIn(failure_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A header that claims a huge rate asks for a window whose working memory passes the bound: the
// run is refused with the sizes before anything is allocated.
TEST_F(FileRun, AWindowBeyondTheWorkingMemoryIsRefused) {
    const std::string huge = dir.file("huge.wav");
    write_sound(huge, tone(100), WAVE_FORMAT_RIFF, 536878912);
    VocoderFileRequest request;
    request.modulator = huge.c_str();
    request.carrier = carrier.c_str();
    request.output = output.c_str();
    VocoderFileResult result;
    EXPECT_FALSE(vocode_run_file(request, result));
    EXPECT_EQ(result.kind, ErrorKind::limit);
    EXPECT_EQ(result.message, "vocode_run: a window of 33554432 samples needs 3808 MB of working "
                              "memory, more than the 1024 MB a run may take");
    EXPECT_EQ(listing(), (std::vector<std::string>{"c.wav", "huge.wav", "m.wav"}));
}

// The job's own operations without a hook, called in orders and with settings the interface
// does not allow: the last call of each case is refused by a report that is thrown, never the end
// of the process or a crash, and the job, going out of scope, leaves no temporary file.
struct MisuseCase {
    const char *name;
    // Named with the fixture's files; the last step is the one refused.
    void (*misuse)(VocoderJob &job);
    const char *message;
    bool output_written; // a run completed before the misuse, whose output stays
};

void PrintTo(const MisuseCase &c, std::ostream *out) {
    *out << c.name;
}

const MisuseCase misuse_cases[] = {
    {"NoModulatorName",
     [](VocoderJob &job) {
         job.modulator_name = nullptr;
         vocode_open_files(job);
     },
     "vocode_open_files: the job names no modulator file", false},
    {"NoCarrierName",
     [](VocoderJob &job) {
         job.carrier_name = nullptr;
         vocode_open_files(job);
     },
     "vocode_open_files: the job names no carrier file", false},
    {"NoOutputName",
     [](VocoderJob &job) {
         job.output_name = nullptr;
         vocode_open_files(job);
     },
     "vocode_open_files: the job names no output file", false},
    {"OpenedTwice",
     [](VocoderJob &job) {
         vocode_open_files(job);
         vocode_open_files(job);
     },
     "vocode_open_files: the job's files are open already", false},
    {"RunBeforeItsSizes",
     [](VocoderJob &job) {
         vocode_open_files(job);
         vocode_run(job);
     },
     "vocode_run: the job's sizes are not derived", false},
    {"RunNotOpen",
     [](VocoderJob &job) {
         vocode_derive_sizes(job, 67, 50);
         vocode_run(job);
     },
     "vocode_run: the job's files are not open", false},
    {"NoBands",
     [](VocoderJob &job) {
         job.band_count = 0;
         vocode_open_files(job);
         vocode_derive_sizes(job, 67, 50);
     },
     "vocode_derive_sizes: a band count of 0 is below 1", false},
    {"NegativeBands",
     [](VocoderJob &job) {
         job.band_count = -5;
         vocode_open_files(job);
         vocode_derive_sizes(job, 67, 50);
     },
     "vocode_derive_sizes: a band count of -5 is below 1", false},
    {"BandsTakenAwayAfterTheSizes",
     [](VocoderJob &job) {
         vocode_open_files(job);
         vocode_derive_sizes(job, 67, 50);
         job.band_count = 0;
         vocode_run(job);
     },
     "vocode_run: the job's sizes are not derived", false},
    {"RunTwice",
     [](VocoderJob &job) {
         job.hooks = {}; // no progress: the engine calls none
         vocode_open_files(job);
         vocode_derive_sizes(job, 67, 50);
         vocode_run(job);
         vocode_run(job);
     },
     "vocode_run: the job's files are not open", true},
};

class FileRunMisuse : public FileRun, public testing::WithParamInterface<MisuseCase> {};

TEST_P(FileRunMisuse, IsRefusedAndLeavesNoFile) {
    const MisuseCase &c = GetParam();
    const std::vector<std::string> before = listing();
    {
        VocoderJob job;
        job.modulator_name = modulator.c_str();
        job.carrier_name = carrier.c_str();
        job.output_name = output.c_str();
        try {
            c.misuse(job);
            ADD_FAILURE() << "not refused";
        } catch (const sorvenda::Failure &failure) {
            EXPECT_STREQ(failure.message(), c.message);
            EXPECT_EQ(failure.kind(), ErrorKind::usage);
        }
    }
    std::vector<std::string> expected = before;
    if (c.output_written) {
        expected.push_back("o.wav");
        std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(listing(), expected);
    if (c.output_written) {
        EXPECT_EQ(read_bytes(output), job_run(dir.file("job.wav")));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FileRunMisuse, testing::ValuesIn(misuse_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// While the job's files are open its output is a temporary file beside the inputs.
TEST_F(FileRun, AnOpenJobsOutputIsATemporaryFile) {
    const std::vector<std::string> before = listing();
    {
        VocoderJob job;
        job.modulator_name = modulator.c_str();
        job.carrier_name = carrier.c_str();
        job.output_name = output.c_str();
        vocode_open_files(job);
        EXPECT_EQ(listing().size(), before.size() + 1);
    }
    EXPECT_EQ(listing(), before);
}

// Runs on threads of their own that wait in their first step until all of them are there, so
// that every one holds its temporary output at once, and go on when the test lets them.
class RunsAtOnce {
public:
    RunsAtOnce(const std::string &modulator, const std::string &carrier,
               const std::vector<std::string> &outputs)
        : arrived_(static_cast<std::ptrdiff_t>(outputs.size())), outputs_(outputs),
          runs_(outputs.size()) {
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            Run &run = runs_[i];
            run.meeting = this;
            run.request.modulator = modulator.c_str();
            run.request.carrier = carrier.c_str();
            run.request.output = outputs_[i].c_str();
            run.request.settings = settings_of(i);
            run.request.thread_count = i % 2 == 0 ? 1u : 3u;
            run.request.progress.context = &run;
            run.request.progress.step = [](void *context, std::int32_t) {
                auto &run = *static_cast<Run *>(context);
                run.meet();
                return 0;
            };
        }
        for (Run &run : runs_) {
            threads_.emplace_back([&run] {
                run.done = vocode_run_file(run.request, run.result);
                run.meet(); // a run that failed before its first step
            });
        }
        arrived_.wait();
    }
    ~RunsAtOnce() { finish(); }
    RunsAtOnce(const RunsAtOnce &) = delete;
    RunsAtOnce &operator=(const RunsAtOnce &) = delete;

    // Each run's own settings, so that every output differs.
    static VocoderSettings settings_of(std::size_t i) {
        VocoderSettings settings;
        settings.band_count = 4 + static_cast<std::int32_t>(i);
        return settings;
    }

    // Lets the runs go on and waits for them.
    void finish() {
        if (threads_.empty()) {
            return;
        }
        go_.count_down();
        for (std::thread &thread : threads_) {
            thread.join();
        }
        threads_.clear();
    }

    struct Run {
        RunsAtOnce *meeting = nullptr;
        VocoderFileRequest request;
        VocoderFileResult result;
        bool done = false;
        bool met = false;
        void meet() {
            if (!met) {
                met = true;
                meeting->arrived_.count_down();
                meeting->go_.wait();
            }
        }
    };
    const std::vector<Run> &runs() const { return runs_; }

private:
    std::latch arrived_;
    std::latch go_{1};
    std::vector<std::string> outputs_;
    std::vector<Run> runs_;
    std::vector<std::thread> threads_;
};

std::size_t hidden_files(const std::vector<std::string> &names) {
    return static_cast<std::size_t>(std::count_if(
        names.begin(), names.end(), [](const std::string &name) { return name.starts_with("."); }));
}

// A library host may run files on several threads at once, more of them than a signal handler
// keeps track of too: each run writes its own bytes and leaves nothing beside them.
TEST_F(FileRun, RunsAtOnceOnThreadsGiveTheirBytesAndLeaveNothing) {
    for (std::size_t count : {std::size_t{2}, std::size_t{VOCODE_MAX_PENDING_OUTPUTS} + 1}) {
        SCOPED_TRACE(count);
        std::vector<std::string> outputs;
        std::vector<std::vector<std::uint8_t>> expected;
        for (std::size_t i = 0; i < count; ++i) {
            outputs.push_back(dir.file(std::to_string(i) + ".wav"));
            VocoderFileRequest request;
            request.modulator = modulator.c_str();
            request.carrier = carrier.c_str();
            request.output = outputs.back().c_str();
            request.settings = RunsAtOnce::settings_of(i);
            request.thread_count = 1;
            VocoderFileResult result;
            ASSERT_TRUE(vocode_run_file(request, result)) << result.message;
            expected.push_back(read_bytes(outputs.back()));
            std::filesystem::remove(outputs.back());
        }
        {
            RunsAtOnce runs(modulator, carrier, outputs);
            EXPECT_EQ(hidden_files(listing()), count) << "every run's temporary at once";
            runs.finish();
            for (std::size_t i = 0; i < count; ++i) {
                EXPECT_TRUE(runs.runs()[i].done) << runs.runs()[i].result.message;
                EXPECT_EQ(read_bytes(outputs[i]), expected[i]) << i;
            }
        }
        std::vector<std::string> names = {"c.wav", "m.wav"};
        for (const std::string &output : outputs) {
            names.push_back(std::filesystem::path(output).filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(listing(), names);
        for (const std::string &output : outputs) {
            std::filesystem::remove(output);
        }
    }
}

// What a front end's signal handler does while two runs are in progress on two threads: both
// temporaries go, and each run then fails to put its output in place and leaves nothing.
TEST_F(FileRun, TheSignalsRemovalTakesTheTemporaryOfEveryRun) {
    const std::vector<std::string> before = listing();
    RunsAtOnce runs(modulator, carrier, {dir.file("a.wav"), dir.file("b.wav")});
    EXPECT_EQ(hidden_files(listing()), 2u);
    vocode_remove_pending_output();
    EXPECT_EQ(listing(), before);
    runs.finish();
    for (const RunsAtOnce::Run &run : runs.runs()) {
        EXPECT_FALSE(run.done);
        EXPECT_TRUE(run.result.message.starts_with("vocode_run ")) << run.result.message;
        EXPECT_TRUE(
            run.result.message.ends_with("cannot save the output: No such file or directory"))
            << run.result.message;
    }
    EXPECT_EQ(listing(), before);
}

} // namespace
