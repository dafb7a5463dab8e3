/*
 * A ring of task pointers and two running counts, guarded by one lock, share work between the
 * helpers and the calling thread. Submitting appends at one count; helpers, and the caller while
 * it waits, take the oldest entry at the other. A task's state changes only under the lock, which
 * is how a waiting caller learns that it is done. Stopping joins the helpers before the pool is
 * freed.
 */
#include "pool.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>
#include <vector>

#include "error.h"

namespace {

enum : std::uint32_t { FREE, QUEUED, TAKEN, DONE };

constexpr std::uint32_t MOST_HELPERS = 63;

} // namespace

struct VocoderPool {
    std::vector<VocoderPoolTask *> queue; // a ring of capacity entries
    // Neither count wraps to the ring's size; queued - taken is the number still to take. With 4
    // entries, task 5 goes to 5 % 4 = 1, so task 1 must have been taken by then.
    std::uint64_t queued = 0;             // tasks submitted so far: task q sits at q % capacity
    std::uint64_t taken = 0;              // of those, taken by a thread
    std::mutex lock;
    std::condition_variable work_queued;
    std::condition_variable work_done;
    std::atomic<bool> stopping{false};
    std::thread threads[MOST_HELPERS];
    std::uint32_t helpers = 0;
};

namespace {

// Takes the next queued task and runs it; called and returning with the lock held.
void take_and_run(VocoderPool &pool, std::unique_lock<std::mutex> &held, std::uint32_t thread) {
    VocoderPoolTask *task = pool.queue[pool.taken % pool.queue.size()];
    ++pool.taken;
    task->state = TAKEN;
    // The task runs unlocked, so that other threads can take, submit and finish work meanwhile.
    held.unlock();
    task->run(task->context, thread);
    held.lock();
    task->state = DONE;
}

void helper(VocoderPool &pool, std::uint32_t thread) {
    std::unique_lock<std::mutex> held(pool.lock);
    for (;;) {
        pool.work_queued.wait(held, [&] { return pool.stopping || pool.taken < pool.queued; });
        // Tested before taking, so a stop leaves queued tasks unrun.
        if (pool.stopping) {
            return;
        }
        take_and_run(pool, held, thread);
        // Told without the lock held, so that the caller does not wake only to wait for it.
        held.unlock();
        pool.work_done.notify_one();
        held.lock();
    }
}

} // namespace

void vocode_signals_block(sigset_t *previous) {
    sigset_t blocked;
    sigfillset(&blocked);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
        sigdelset(&blocked, fault);
    }
    pthread_sigmask(SIG_BLOCK, &blocked, previous);
}

void vocode_signals_restore(const sigset_t *previous) {
    pthread_sigmask(SIG_SETMASK, previous, nullptr);
}

VocoderPool *vocode_pool_start(std::uint32_t helpers, std::uint32_t capacity) {
    auto *pool = new (std::nothrow) VocoderPool;
    if (pool == nullptr) {
        error_report("malloc: out of memory");
    }
    try {
        // At least one entry, as the ring's size is a divisor.
        pool->queue.resize(capacity > 0 ? capacity : 1);
    } catch (const std::bad_alloc &) {
        delete pool;
        error_report("malloc: out of memory");
    }
    sigset_t previous;
    vocode_signals_block(&previous);
    for (std::uint32_t t = 0; t < helpers && t < MOST_HELPERS; ++t) {
        // A thread the system refuses leaves the work to the others and to the caller.
        try {
            // Numbers start at 1 because the caller runs tasks as thread 0.
            pool->threads[pool->helpers] = std::thread(helper, std::ref(*pool), pool->helpers + 1);
            ++pool->helpers;
        } catch (const std::exception &) {
            break;
        }
    }
    vocode_signals_restore(&previous);
    return pool;
}

std::uint32_t vocode_pool_helpers(const VocoderPool *pool) {
    return pool->helpers;
}

void vocode_pool_submit(VocoderPool *pool, VocoderPoolTask *task) {
    {
        const std::lock_guard<std::mutex> held(pool->lock);
        task->state = QUEUED;
        pool->queue[pool->queued % pool->queue.size()] = task;
        ++pool->queued;
    }
    pool->work_queued.notify_one();
}

// The task must have been submitted. The caller may run older tasks first; without helpers it
// works through the queue up to this one and never sleeps.
void vocode_pool_wait(VocoderPool *pool, VocoderPoolTask *task) {
    std::unique_lock<std::mutex> held(pool->lock);
    while (task->state != DONE) {
        if (pool->taken < pool->queued) {
            take_and_run(*pool, held, 0);
        } else {
            // Everything queued is taken, so a helper has this task. Any finished task can wake
            // the caller, hence the loop.
            pool->work_done.wait(held);
        }
    }
    task->state = FREE;
}

bool vocode_pool_stopping(const VocoderPool *pool) {
    // Relaxed is enough: the flag is only a hint to return early and publishes no other data.
    return pool->stopping.load(std::memory_order_relaxed);
}

void vocode_pool_stop(VocoderPool *pool) noexcept {
    if (pool == nullptr) {
        return;
    }
    {
        const std::lock_guard<std::mutex> held(pool->lock);
        // Set under the lock, so that a helper cannot miss it between testing its condition and
        // falling asleep.
        pool->stopping = true;
    }
    pool->work_queued.notify_all();
    for (std::uint32_t t = 0; t < pool->helpers; ++t) {
        pool->threads[t].join();
    }
    delete pool;
}
