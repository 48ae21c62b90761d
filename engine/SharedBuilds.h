// Process-wide sharing of costly read-only results (the LOFI impulse responses and their convolution
// kernels) between the plug-in's instances: a result is built once per key and lives as long as an
// instance holds it. Safe when instances prepare at once on different threads: a caller that asks for a
// key while another thread builds it waits for that build instead of building it again.
#pragma once

#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace kx
{

template <typename Key, typename Value> class SharedBuilds
{
  public:
    using Result = std::shared_ptr<const Value>;

    // The live result for `key`, or the one build() returns (called on this thread, without the lock).
    // An exception from build() reaches this caller and every caller waiting for the same build.
    template <typename Build> Result get(const Key& key, Build&& build)
    {
        std::promise<Result> promise;
        std::shared_future<Result> pending;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [](const Entry& e)
                                         { return !e.pending.valid() && e.value.expired(); }),
                          entries.end());
            for (const auto& e : entries)
            {
                if (!(e.key == key))
                    continue;
                if (e.pending.valid())
                    pending = e.pending;
                else if (auto value = e.value.lock())
                    return value;
            }
            if (!pending.valid())
                entries.push_back({key, {}, promise.get_future().share()});
        }
        if (pending.valid())
            return pending.get();

        try
        {
            Result value = std::make_shared<const Value>(build());
            finish(key, value);
            promise.set_value(value);
            return value;
        }
        catch (...)
        {
            finish(key, nullptr);
            promise.set_exception(std::current_exception());
            throw;
        }
    }

  private:
    struct Entry
    {
        Key key;
        std::weak_ptr<const Value> value;
        std::shared_future<Result> pending; // valid while the build runs
    };

    // The build of `key` is over: keep a successful result, forget a failed one.
    void finish(const Key& key, const Result& value)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (auto it = entries.begin(); it != entries.end(); ++it)
        {
            if (it->key == key && it->pending.valid())
            {
                if (value == nullptr)
                {
                    entries.erase(it);
                }
                else
                {
                    it->value = value;
                    it->pending = {};
                }
                return;
            }
        }
    }

    std::mutex mutex;
    std::vector<Entry> entries;
};

} // namespace kx
