// Stopping message-thread timers from whichever thread destroys their owner.
//
// juce::Timer::stopTimer called on another thread removes the timer from the queue but does not wait for
// a callback already running on the message thread, and a callback that restarts its own timer (the
// parameter tree's does) can even undo the stop. Hosts may destroy the processor on a thread of their own
// while the module's message thread (JUCE's own, in the LV2 and CLAP modules) keeps running timers.
//
// Timer callbacks run only inside messages the message thread dispatches, one after the other. So the
// stop is run there, in a message of its own, and waited for: when it runs no callback is in progress,
// and none of the stopped timers starts again.
#pragma once

#include <functional>

namespace kx
{

// Runs stopTimers where no timer callback is in progress and returns after it ran:
// - at once on the message thread, or while the calling thread holds the message manager's lock (the
//   message thread is then parked in a message of its own), or when there is no message manager;
// - from any other thread, in a message the message thread dispatches, waited for up to timeoutMs.
// A message thread that dispatches nothing for that long (a host-driven loop the host no longer drives,
// a stopped loop) runs no timer callback either: then the message is withdrawn and stopTimers runs on the
// calling thread. Returns false in that case and when no message could be posted.
bool stopTimersFromAnyThread(const std::function<void()>& stopTimers, int timeoutMs = 4000);

} // namespace kx
