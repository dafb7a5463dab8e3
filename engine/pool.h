// Helper threads that compute a file run's windows beside the caller, internal to the engine.
// The caller hands out tasks in order and waits for each in turn, computing queued tasks itself
// while it waits; the helpers only run tasks. Nothing a task does may report: every buffer is
// allocated, and every report made, on the caller's thread.
#pragma once

#include <csignal>
#include <cstdint>

struct VocoderPool;

// Blocks on this thread, until vocode_signals_restore, the signals a process is sent, so that a
// thread started meanwhile begins with them blocked and they reach the caller's thread alone,
// whose handlers and guarded steps expect them there; the faults a thread raises itself stay
// open, so that they end the process.
void vocode_signals_block(sigset_t *previous);
void vocode_signals_restore(const sigset_t *previous);

// One piece of work. run is called once, on the caller's thread (thread 0) or on a helper
// (1 .. helpers), each thread with its own arrays.
struct VocoderPoolTask {
    void (*run)(void *context, std::uint32_t thread) = nullptr;
    void *context = nullptr;
    std::uint32_t state = 0; // the pool's: free, queued, taken, done
};

// Starts up to helpers threads (none when the system refuses them: the caller then computes
// everything itself) for at most capacity tasks queued at once. Each helper starts with the
// signals a process is sent blocked, so that they reach the caller's thread alone; the faults a
// thread raises itself stay open.
VocoderPool *vocode_pool_start(std::uint32_t helpers, std::uint32_t capacity);

// The helpers that started.
std::uint32_t vocode_pool_helpers(const VocoderPool *pool);

// Queues task behind the others; at most capacity may be queued and not yet waited for.
void vocode_pool_submit(VocoderPool *pool, VocoderPoolTask *task);

// Returns once task is done, computing queued tasks on the caller's thread meanwhile.
void vocode_pool_wait(VocoderPool *pool, VocoderPoolTask *task);

// True once the pool is stopping: a long task may look and return early, its result unused.
bool vocode_pool_stopping(const VocoderPool *pool);

// Tells the helpers to stop, joins them and releases the pool. Tasks not yet taken are left
// undone; a task under way finishes first. Harmless on null.
void vocode_pool_stop(VocoderPool *pool) noexcept;
