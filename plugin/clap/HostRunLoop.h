// Drives JUCE's message loop from the host's main thread while a plug-in editor is open, the way
// JUCE's VST3 wrapper uses the host's run loop on Linux: JUCE's own message thread is stopped, the
// host's main thread becomes JUCE's message thread, JUCE's file descriptors (its message queue and
// the X11 connection) are registered with the host, and a host timer dispatches whatever is pending
// as a backstop. When the last editor closes, JUCE's own message thread takes over again.
// One HostRunLoop is shared by every open editor of the module (juce::SharedResourcePointer).
// Main thread only, except where noted.
#pragma once

#include <juce_events/juce_events.h>

#include <memory>

namespace kx::clap
{

// One open editor's way to the host that shows it.
class RunLoopClient
{
  public:
    virtual ~RunLoopClient() = default;
    virtual bool hostHasFdSupport() const = 0;
    virtual bool registerFd(int fd) = 0;   // main thread
    virtual void unregisterFd(int fd) = 0; // main thread
    virtual void requestMainThread() = 0;  // any thread
};

// Keeps JUCE's own message thread (shared by all instances) for as long as it lives; JUCE services
// its messages there while no editor is open, as in JUCE's own wrappers.
class JuceMessageThread
{
  public:
    JuceMessageThread();
    ~JuceMessageThread();

  private:
    struct Shared;
    std::unique_ptr<Shared> shared;
};

class HostRunLoop
{
  public:
    HostRunLoop();
    ~HostRunLoop();

    void attach(RunLoopClient& client);
    void detach(RunLoopClient& client);

    void handleFd(int fd);  // the host reports activity on one of JUCE's fds
    void dispatchPending(); // timer backstop: run every ready callback and queued message
    void resyncFds();       // register with the host the fds JUCE has now

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace kx::clap
