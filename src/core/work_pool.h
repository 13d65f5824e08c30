#pragma once
// The one way the host runs work off the window's thread: a few threads that take tasks in the
// order given. Each task belongs to the page load that asked for it. Once the page loads anew the
// earlier load's work ends: a task not yet started never starts, one under way sees its load end
// and stops at its next piece, and whatever it hands back to the window's thread is dropped. The
// new page numbers its calls from one again, so an answer meant for the earlier page would settle
// a call of the new one.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/commands.h"

namespace qv {

// Runs a task on the window's thread (a queued call in the program, a drained queue in tests).
using PostToWindow = std::function<void(std::function<void()>)>;

// Raised once the page load a task belongs to has ended (or the program is ending).
using LoadEnded = std::atomic<bool>;

// What a worker's task leaves for the window's thread; empty when nothing is left.
using WindowTask = std::function<void()>;
using Work = std::function<WindowTask(const LoadEnded& ended)>;

class WorkPool {
public:
    // The program's pool: a thread per processor, handing back through the application's event loop.
    WorkPool();
    WorkPool(unsigned threads, PostToWindow post);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // The calls below are made on the window's thread.

    // Runs work on a worker for the page load under way.
    void run(Work work);
    // Runs task on the window's thread once the current call has returned, unless the page load
    // under way has ended by then.
    void later(WindowTask task);
    // The page starts loading anew: the work of the load before ends.
    void pageLoadStarted();
    // The page load under way, raised once it has ended: what answers later than the call that
    // asked (a keyring's, a printer's, an authority's) looks at it before answering.
    std::shared_ptr<const LoadEnded> currentLoad() const { return load_; }
    // Ends all work and joins the workers: after it nothing runs, nothing more is handed back.
    void stop();

private:
    struct Task {
        std::shared_ptr<LoadEnded> load;
        Work work;
    };
    void serve();
    void handBack(const std::shared_ptr<LoadEnded>& load, WindowTask task);

    PostToWindow post_;
    std::shared_ptr<LoadEnded> load_ = std::make_shared<LoadEnded>(false);  // window's thread only
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;  // under mutex_
    bool stopping_ = false;   // under mutex_
    std::vector<std::thread> threads_;
};

// Runs work on a worker and answers with its result on the window's thread.
void answerFromWorker(WorkPool& pool, std::function<CommandResult(const LoadEnded& ended)> work, Respond respond);

}  // namespace qv
