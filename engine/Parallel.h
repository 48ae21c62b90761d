// Runs independent preparation jobs at once, on threads started for them.
#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kx
{

// Tasks started one by one, each on a thread of its own; wait() returns when all have finished and rethrows
// the first exception a task threw. The destructor waits too (and drops the exception).
class TaskGroup
{
  public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup() { join(); }

    void start(std::function<void()> task)
    {
        try
        {
            threads.emplace_back([this, task = std::move(task)] { runCatching(task); });
        }
        catch (const std::system_error&)
        {
            runCatching(task); // no thread to be had: this one runs here
        }
    }

    // Runs a task on the calling thread, its exception kept like the others'.
    void runHere(const std::function<void()>& task) { runCatching(task); }

    void wait()
    {
        join();
        if (error)
            std::rethrow_exception(std::exchange(error, nullptr));
    }

  private:
    void runCatching(const std::function<void()>& task) noexcept
    {
        try
        {
            task();
        }
        catch (...)
        {
            const std::lock_guard<std::mutex> lock(errorLock);
            if (!error)
                error = std::current_exception();
        }
    }

    void join() noexcept
    {
        for (auto& t : threads)
            if (t.joinable())
                t.join();
        threads.clear();
    }

    std::vector<std::thread> threads;
    std::mutex errorLock;
    std::exception_ptr error;
};

// Runs every task, the first on the calling thread and each other one on a thread of its own, and returns
// when all have finished. The first exception a task throws is rethrown here.
inline void runInParallel(const std::vector<std::function<void()>>& tasks)
{
    TaskGroup group;
    for (size_t i = 1; i < tasks.size(); ++i)
        group.start(tasks[i]);
    if (!tasks.empty())
        group.runHere(tasks[0]);
    group.wait();
}

} // namespace kx
