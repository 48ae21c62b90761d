// The processor's editor in an X11 window embedded in the host's, for as long as the host's gui
// lives (gui create to gui destroy). While it exists the host's main thread runs JUCE's message loop
// (HostRunLoop): JUCE's fds go to the host's posix-fd-support, and a host timer dispatches anything
// pending as a backstop. Main thread only.
#pragma once

#include "ClapAbi.h"
#include "HostRunLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kx::clap
{

class PluginGui final : private RunLoopClient
{
  public:
    PluginGui(juce::AudioProcessor& processor, const clap_host_t* host,
              const clap_host_timer_support_t* timers, const clap_host_posix_fd_support_t* fds);
    ~PluginGui() override;

    bool hasEditor() const noexcept { return editor != nullptr; }
    void size(uint32_t& width, uint32_t& height) const;
    bool setParent(unsigned long x11Window);
    void setVisible(bool shouldBeVisible);

    void onTimer(clap_id id);
    void onFd(int fd);
    void resyncFds();

  private:
    // Keeps the editor at the window's origin on an opaque background, as the window's content.
    struct Content final : juce::Component
    {
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }
    };

    bool hostHasFdSupport() const override;
    bool registerFd(int fd) override;
    void unregisterFd(int fd) override;
    void requestMainThread() override;

    juce::SharedResourcePointer<HostRunLoop> runLoop; // declared first: outlives the editor
    juce::AudioProcessor& processor;
    const clap_host_t* host;
    const clap_host_timer_support_t* timers;
    const clap_host_posix_fd_support_t* fds;
    clap_id timerId = CLAP_INVALID_ID;
    Content content;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

} // namespace kx::clap
