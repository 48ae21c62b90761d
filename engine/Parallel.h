// Runs independent pieces of preparation work at once, on threads started for the call.
#pragma once

#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace kx
{

// Runs every task, the first on the calling thread and each other one on a thread of its own, and
// returns when all have finished. The first exception a task throws is rethrown here.
inline void runInParallel(const std::vector<std::function<void()>>& tasks)
{
    std::vector<std::exception_ptr> errors(tasks.size());
    const auto run = [&](size_t i)
    {
        try
        {
            tasks[i]();
        }
        catch (...)
        {
            errors[i] = std::current_exception();
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(tasks.size());
    for (size_t i = 1; i < tasks.size(); ++i)
    {
        try
        {
            threads.emplace_back(run, i);
        }
        catch (const std::system_error&)
        {
            run(i); // no thread to be had: this one runs here
        }
    }
    if (!tasks.empty())
        run(0);
    for (auto& t : threads)
        t.join();

    for (const auto& e : errors)
        if (e)
            std::rethrow_exception(e);
}

} // namespace kx
