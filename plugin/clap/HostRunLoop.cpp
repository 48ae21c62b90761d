// JUCE's message loop driven from the host's main thread while an editor is open.

// JUCE's Linux message-thread helper needs the X11 declarations of juce_gui_basics.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include "HostRunLoop.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace kx::clap
{

struct JuceMessageThread::Shared
{
    juce::SharedResourcePointer<juce::MessageThread> thread;
};

JuceMessageThread::JuceMessageThread() : shared(std::make_unique<Shared>()) {}
JuceMessageThread::~JuceMessageThread() = default;

//==============================================================================
struct HostRunLoop::Impl final : private juce::LinuxEventLoopInternal::Listener
{
    Impl()
    {
        // The calling thread is the host's main thread: it takes over from JUCE's own message thread.
        if (messageThread->isRunning())
            messageThread->stop();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener(*this);
    }

    ~Impl() override
    {
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener(*this);
        if (!messageThread->isRunning())
            messageThread->start();
    }

    void resyncFds()
    {
        RunLoopClient* owner = nullptr;
        {
            const std::lock_guard<std::mutex> guard(clientLock);
            const auto found = std::find_if(clients.begin(), clients.end(),
                                            [](const RunLoopClient* c) { return c->hostHasFdSupport(); });
            owner = found != clients.end() ? *found : nullptr;
        }

        if (owner != fdOwner)
        {
            if (fdOwner != nullptr)
                for (const auto fd : hostFds)
                    fdOwner->unregisterFd(fd);
            hostFds.clear();
            fdOwner = owner;
        }
        if (fdOwner == nullptr)
            return;

        const auto wanted = juce::LinuxEventLoopInternal::getRegisteredFds();
        for (auto it = hostFds.begin(); it != hostFds.end();)
        {
            if (std::find(wanted.begin(), wanted.end(), *it) == wanted.end())
            {
                fdOwner->unregisterFd(*it);
                it = hostFds.erase(it);
            }
            else
            {
                ++it;
            }
        }
        for (const auto fd : wanted)
            if (std::find(hostFds.begin(), hostFds.end(), fd) == hostFds.end() && fdOwner->registerFd(fd))
                hostFds.push_back(fd);
    }

    void fdCallbacksChanged() override // any thread
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            resyncFds();
            return;
        }
        // The host accepts fd registrations on its main thread only.
        const std::lock_guard<std::mutex> guard(clientLock);
        if (!clients.empty())
            clients.front()->requestMainThread();
    }

    juce::SharedResourcePointer<juce::MessageThread> messageThread;
    std::mutex clientLock; // clients are read by fdCallbacksChanged on any thread
    std::vector<RunLoopClient*> clients;
    RunLoopClient* fdOwner = nullptr; // the client whose host holds JUCE's fds
    std::vector<int> hostFds;         // the fds registered with fdOwner's host
};

//==============================================================================
HostRunLoop::HostRunLoop() : impl(std::make_unique<Impl>()) {}
HostRunLoop::~HostRunLoop() = default;

void HostRunLoop::attach(RunLoopClient& client)
{
    {
        const std::lock_guard<std::mutex> guard(impl->clientLock);
        impl->clients.push_back(&client);
    }
    impl->resyncFds();
}

void HostRunLoop::detach(RunLoopClient& client)
{
    {
        const std::lock_guard<std::mutex> guard(impl->clientLock);
        auto& clients = impl->clients;
        clients.erase(std::remove(clients.begin(), clients.end(), &client), clients.end());
    }
    if (impl->fdOwner == &client)
    {
        for (const auto fd : impl->hostFds)
            client.unregisterFd(fd);
        impl->hostFds.clear();
        impl->fdOwner = nullptr;
    }
    impl->resyncFds();
}

void HostRunLoop::handleFd(int fd)
{
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(fd);
}

void HostRunLoop::dispatchPending()
{
    // Bounded, so a descriptor that stays ready cannot hold the host's main thread.
    for (int round = 0; round < 64; ++round)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            break;
}

void HostRunLoop::resyncFds()
{
    impl->resyncFds();
}

} // namespace kx::clap
