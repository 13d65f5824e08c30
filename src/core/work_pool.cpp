/*
 * Runs queued work on threads and passes what it leaves to the window's thread, tying both to the
 * page load current when they were asked for. Each task carries a shared flag for its load; serve
 * looks at it before starting the work, the work can look at it while running, and handBack's
 * posted call looks at it last. Starting a new load swaps the flag, so older tasks keep the raised
 * one.
 */
#include "core/work_pool.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <utility>

namespace qv {
namespace {

void postToApplication(std::function<void()> task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

}  // namespace

WorkPool::WorkPool() : WorkPool(std::thread::hardware_concurrency(), postToApplication) {}

WorkPool::WorkPool(unsigned threads, PostToWindow post) : post_(std::move(post)) {
    // hardware_concurrency() may return 0 when the count is unknown; one thread is still started,
    // or queued work would never run.
    for (unsigned i = 0; i < std::max(1u, threads); ++i) threads_.emplace_back([this] { serve(); });
}

WorkPool::~WorkPool() { stop(); }

void WorkPool::run(Work work) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks_.push_back({load_, std::move(work)});
    }
    wake_.notify_one();
}

void WorkPool::later(WindowTask task) { handBack(load_, std::move(task)); }

void WorkPool::pageLoadStarted() {
    load_->store(true);
    load_ = std::make_shared<LoadEnded>(false);
}

void WorkPool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        tasks_.clear();
    }
    // Raised before the join, so that work under way can see it and return; join waits for that
    // work to finish.
    load_->store(true);
    wake_.notify_all();
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
}

// The load is looked at again on the window's thread: it may have ended while the task waited there.
void WorkPool::handBack(const std::shared_ptr<LoadEnded>& load, WindowTask task) {
    post_([load, task = std::move(task)] {
        if (!load->load()) task();
    });
}

void WorkPool::serve() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        if (task.load->load()) continue;
        if (WindowTask then = task.work(*task.load)) handBack(task.load, std::move(then));
    }
}

void answerFromWorker(WorkPool& pool, std::function<CommandResult(const LoadEnded& ended)> work, Respond respond) {
    pool.run([work = std::move(work), respond = std::move(respond)](const LoadEnded& ended) -> WindowTask {
        // std::function needs a copyable callable, so the result sits behind a shared_ptr and is
        // moved out when the answer is given.
        auto result = std::make_shared<CommandResult>(work(ended));
        return [respond, result] { respond(std::move(*result)); };
    });
}

}  // namespace qv
