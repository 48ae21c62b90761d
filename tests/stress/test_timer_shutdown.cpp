// The processor's message-thread timers against a host that prepares, restores and destroys on a thread of
// its own, as LV2 and CLAP hosts do (the module's message thread is JUCE's own there): no timer callback may
// still run once the destructor has returned, and none races a preparation or a restore (run under
// ThreadSanitizer). And stopTimersFromAnyThread's three ways: on the message thread, in a message of a
// dispatching message thread, and on the calling thread when nothing dispatches.
#include "engine/KX1Processor.h"
#include "engine/TimerShutdown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace juce
{
// JUCE's Linux message queue: dispatches one message or file-descriptor callback (juce_linux_Messaging.cpp).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using namespace std::chrono_literals;

// A message thread as JUCE's plug-in wrappers run one on Linux: it makes itself the message thread and
// dispatches until told to stop. The thread that made the object becomes the message thread again after.
class MessageLoopThread
{
  public:
    explicit MessageLoopThread(bool dispatch = true)
    {
        thread = std::thread(
            [this, dispatch]
            {
                juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
                running = true;
                while (!quit)
                    if (!dispatch || !juce::dispatchNextMessageOnSystemQueue(true))
                        std::this_thread::sleep_for(1ms);
            });
        while (!running)
            std::this_thread::yield();
    }

    ~MessageLoopThread()
    {
        quit = true;
        thread.join();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

    std::thread::id id() const { return thread.get_id(); }

  private:
    std::atomic<bool> running{false};
    std::atomic<bool> quit{false};
    std::thread thread;
};

// Holds the parameter tree's timer callback in progress: when the callback copies a parameter's new value
// into the tree, on the message thread, the listener tells the test and keeps the callback busy a while.
class HoldsTreeCallback : public juce::ValueTree::Listener
{
  public:
    void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override
    {
        if (!juce::MessageManager::getInstance()->isThisTheMessageThread() || entered.exchange(true))
            return;
        std::this_thread::sleep_for(150ms);
        finished = true;
    }

    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
};

// JUCE's message manager and timer thread made fresh for each test, and gone after it: an earlier test of
// the process may have started timers without a message manager (the timer thread then never starts).
class MessageThreadTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        shutDownJuce();
        juce::MessageManager::getInstance();
    }
    void TearDown() override { shutDownJuce(); }

    static void shutDownJuce()
    {
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
};

using ProcessorDestruction = MessageThreadTest;
using ProcessorTimers = MessageThreadTest;
using TimerShutdown = MessageThreadTest;

TEST_F(ProcessorDestruction, WaitsForATimerCallbackInProgressOnTheMessageThread)
{
    auto processor = std::make_unique<KX1Processor>();
    processor->prepareToPlay(48000.0, 256);
    HoldsTreeCallback hold;
    processor->apvts.state.addListener(&hold);
    auto* comp = processor->apvts.getParameter("comp");
    comp->setValueNotifyingHost(1.0f - comp->getValue()); // a change for the tree's timer to copy

    {
        MessageLoopThread messageThread;
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (!hold.entered && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(hold.entered) << "the parameter tree's timer never ran";

        processor.reset(); // this thread is not the message thread, as in an LV2 host
        EXPECT_TRUE(hold.finished) << "the processor was destroyed under its timer callback";
    }
}

// An LV2 or CLAP host prepares and restores on a thread of its own while the message thread runs the
// processor's timers: the latency report (which a block with a new oversampling choice gives work) and the
// parameter tree's copy of the values. Under ThreadSanitizer any unsynchronised pair shows.
TEST_F(ProcessorTimers, RaceNeitherPreparationNorRestore)
{
    auto processor = std::make_unique<KX1Processor>();
    processor->prepareToPlay(48000.0, 128);
    juce::MemoryBlock saved;
    processor->getStateInformation(saved);

    MessageLoopThread messageThread;
    juce::AudioBuffer<float> buffer(processor->getTotalNumInputChannels(), 128);
    juce::MidiBuffer midi;
    auto* oversample = processor->apvts.getParameter("oversample");
    auto* comp = processor->apvts.getParameter("comp");
    const auto end = std::chrono::steady_clock::now() + 1500ms;
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round)
    {
        // A new choice: the block posts its latency for the message thread to report.
        oversample->setValueNotifyingHost(oversample->convertTo0to1(static_cast<float>(round % 3)));
        comp->setValueNotifyingHost(static_cast<float>(round % 10) / 10.0f);
        buffer.clear();
        processor->processBlock(buffer, midi);
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 25));
        if (round % 2 == 0)
            processor->prepareToPlay(48000.0, 128);
        else
            processor->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    }
    processor.reset();
}

TEST_F(TimerShutdown, StopsWhereNoTimerCallbackRuns)
{
    struct Case
    {
        const char* where;
        bool messageThreadDispatches;
        bool fromMessageThread;
        bool expectedAnswer;
    };
    const Case cases[] = {
        {"on the message thread", true, true, true},
        {"from another thread, loop dispatching", true, false, true},
        {"from another thread, nothing dispatching", false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.where);
        MessageLoopThread messageThread(c.messageThreadDispatches);
        std::atomic<int> runs{0};
        std::thread::id ranOn;
        const std::function<void()> stop = [&]
        {
            ranOn = std::this_thread::get_id();
            ++runs;
        };

        bool answer = false;
        std::thread::id caller;
        if (c.fromMessageThread)
        {
            // Run the call itself in a message, so that it is made on the message thread.
            std::atomic<bool> called{false};
            juce::MessageManager::callAsync(
                [&]
                {
                    caller = std::this_thread::get_id();
                    answer = kx::stopTimersFromAnyThread(stop, 2000);
                    called = true;
                });
            while (!called)
                std::this_thread::sleep_for(1ms);
        }
        else
        {
            caller = std::this_thread::get_id();
            answer = kx::stopTimersFromAnyThread(stop, 200);
        }

        EXPECT_EQ(answer, c.expectedAnswer);
        EXPECT_EQ(runs.load(), 1);
        EXPECT_EQ(ranOn, c.messageThreadDispatches ? messageThread.id() : caller);
        if (!c.messageThreadDispatches)
        {
            // A message dispatched after the caller gave up does not run the stop again.
            while (juce::dispatchNextMessageOnSystemQueue(true))
            {
            }
            EXPECT_EQ(runs.load(), 1);
        }
    }
}

} // namespace
