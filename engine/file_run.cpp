/*
 * Carries one request through a VocoderJob: the settings are copied in, the files opened, the
 * sizes derived, the windows run and the job released, while a Failure thrown on the way becomes
 * fields of the result. The job's hooks take no context, so a thread-local pointer leads them to
 * the request's progress. They dereference it unchecked, so they may run only on the calling
 * thread during a run.
 */
#include "file_run.h"

namespace {

// The job's ProgressHooks are plain functions: the run on this thread finds its request here.
struct Running {
    const VocoderProgress *progress;
};
thread_local Running running{nullptr};

void begin_hook(std::uint32_t count) {
    if (running.progress->begin != nullptr) {
        running.progress->begin(running.progress->context, count);
    }
}

int step_hook(std::int32_t index) {
    if (running.progress->step == nullptr) {
        return 0;
    }
    return running.progress->step(running.progress->context, index);
}

void end_hook() {
    if (running.progress->end != nullptr) {
        running.progress->end(running.progress->context);
    }
}

// Restores the thread's run when this one ends, however it ends.
struct RunningScope {
    // A progress callback may itself start a run on this thread; putting the outer pointer back
    // lets the outer run's later hooks find their own request.
    Running previous;
    explicit RunningScope(Running now) : previous(running) { running = now; }
    ~RunningScope() { running = previous; }
    RunningScope(const RunningScope &) = delete;
    RunningScope &operator=(const RunningScope &) = delete;
};

} // namespace

bool vocode_run_file(const VocoderFileRequest &request, VocoderFileResult &result) {
    result = VocoderFileResult{};
    const sorvenda::ErrorScope scope;
    const RunningScope now({&request.progress});

    VocoderJob job;
    const VocoderSettings &settings = request.settings;
    job.modulator_name = request.modulator;
    job.carrier_name = request.carrier;
    job.output_name = request.output;
    job.band_count = settings.band_count;
    job.volume = settings.volume;
    job.normalize = settings.normalize ? 1 : 0;
    job.shaping = settings.shaping;
    job.io = request.io;
    job.hooks = ProgressHooks{begin_hook, step_hook, end_hook};
    job.thread_count = request.thread_count != 0 ? request.thread_count : vocode_default_threads();
    try {
        vocode_open_files(job);
        // Reads the modulator's rate, so the files must be open by now, and overwrites
        // job.band_count, so the result is filled only afterwards.
        vocode_derive_sizes(job, settings.window_ms, settings.overlap_percent);
        result.rate = job.modulator_rate;
        result.modulator_length = job.modulator_length;
        result.window_length = job.window_length;
        result.window_overlap = job.window_overlap;
        result.band_count = job.band_count;
        result.output_info = vocode_output_info(job);
        if (request.progress.ready != nullptr) {
            request.progress.ready(request.progress.context, result);
        }
        vocode_run(job);
        vocode_release(job);
    } catch (const sorvenda::Failure &failure) {
        result.kind = failure.kind();
        // Worked out from the job, hence before the job is discarded; sizes already stored in the
        // result stay there.
        result.role = vocode_failing_role(job);
        result.message = failure.message();
        vocode_discard(job);
        return false;
    }
    result.samples = job.output_samples;
    result.stopped = job.stopped;
    return true;
}
