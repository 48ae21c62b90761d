// The editor window and the gui, timer and fd calls of the plug-in object.
#include "PluginGui.h"
#include "Plugin.h"

#include <cmath>
#include <cstring>

namespace kx::clap
{

namespace
{

// Period of the host timer that acts as a backstop for the run loop, about 62 calls a second; at
// each tick onTimer dispatches whatever the run loop has pending.
constexpr uint32_t backstopPeriodMs = 16;

} // namespace

PluginGui::PluginGui(juce::AudioProcessor& processorIn, const clap_host_t* hostIn,
                     const clap_host_timer_support_t* timersIn, const clap_host_posix_fd_support_t* fdsIn)
    : processor(processorIn), host(hostIn), timers(timersIn), fds(fdsIn)
{
    // The run loop is attached before the editor is created and detached only after the editor and
    // timer are gone, so the editor's whole life falls inside the attachment.
    runLoop->attach(*this);
    // If the host refuses the timer, timerId goes back to the invalid id, so onTimer matches no id
    // and the destructor does not try to unregister it.
    if (timers != nullptr && timers->register_timer != nullptr &&
        !timers->register_timer(host, backstopPeriodMs, &timerId))
        timerId = CLAP_INVALID_ID;

    content.setOpaque(true);
    // The processor may return no editor; hasEditor then reports false and guiCreate drops this
    // object.
    editor.reset(processor.createEditorIfNeeded());
    if (editor != nullptr)
    {
        content.addAndMakeVisible(*editor);
        editor->setTopLeftPosition(0, 0);
        // The content takes the editor's size, and size() reports the content, so the host sees
        // exactly the editor's bounds.
        content.setSize(editor->getWidth(), editor->getHeight());
    }
}

PluginGui::~PluginGui()
{
    // The window leaves the host's parent before the editor it shows is deleted.
    content.removeFromDesktop();
    if (editor != nullptr)
    {
        juce::PopupMenu::dismissAllActiveMenus();
        // The processor is told before deletion so that it can drop its own pointer to the editor.
        processor.editorBeingDeleted(editor.get());
        editor.reset();
    }
    // A valid timerId only ever comes from register_timer, so timers is non-null here.
    if (timerId != CLAP_INVALID_ID && timers->unregister_timer != nullptr)
        timers->unregister_timer(host, timerId);
    runLoop->detach(*this);
}

void PluginGui::size(uint32_t& width, uint32_t& height) const
{
    // The host measures in physical pixels; JUCE scales its X11 windows by the display's scale.
    double scale = 1.0;
    // Once on the desktop, the peer's scale is used; before that, the primary display's scale
    // divided by JUCE's global scale. Example: a 400x300 editor at scale 1.5 reports 600x450.
    if (auto* peer = content.getPeer())
        scale = peer->getPlatformScaleFactor();
    else if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        scale = display->scale / static_cast<double>(juce::Desktop::getInstance().getGlobalScaleFactor());
    width = static_cast<uint32_t>(std::lround(content.getWidth() * scale));
    height = static_cast<uint32_t>(std::lround(content.getHeight() * scale));
}

bool PluginGui::setParent(unsigned long x11Window)
{
    // Zero names no window; it is refused without touching the current desktop state.
    if (x11Window == 0)
        return false;
    // Removing first means a second setParent moves the content to the new parent.
    content.removeFromDesktop();
    content.addToDesktop(0, reinterpret_cast<void*>(x11Window));
    content.setVisible(true);
    return content.isOnDesktop();
}

void PluginGui::setVisible(bool shouldBeVisible)
{
    content.setVisible(shouldBeVisible);
}

void PluginGui::onTimer(clap_id id)
{
    // Only the backstop timer's id triggers a dispatch; any other id is ignored.
    if (id == timerId)
        runLoop->dispatchPending();
}

void PluginGui::onFd(int fd)
{
    runLoop->handleFd(fd);
}

void PluginGui::resyncFds()
{
    runLoop->resyncFds();
}

bool PluginGui::hostHasFdSupport() const
{
    // All or nothing: fds are used only when the host can both register and unregister them.
    return fds != nullptr && fds->register_fd != nullptr && fds->unregister_fd != nullptr;
}

bool PluginGui::registerFd(int fd)
{
    return fds->register_fd(host, fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR);
}

void PluginGui::unregisterFd(int fd)
{
    fds->unregister_fd(host, fd);
}

void PluginGui::requestMainThread()
{
    // A host may leave request_callback null; then no main-thread callback is asked for.
    if (host->request_callback != nullptr)
        host->request_callback(host);
}

//==============================================================================
bool Plugin::guiApiSupported(const char* api, bool isFloating) const
{
    // What the plug-in can show, whatever this host offers: create checks the host.
    return processor != nullptr && processor->hasEditor() && api != nullptr &&
           std::strcmp(api, CLAP_WINDOW_API_X11) == 0 && !isFloating;
}

bool Plugin::guiCreate(const char* api, bool isFloating)
{
    // A second create while a gui exists fails and leaves the existing one in place.
    if (gui != nullptr || !guiApiSupported(api, isFloating))
        return false;
    // An embedded X11 window needs the host's timers to drive JUCE's message loop.
    if (hostTimers == nullptr || hostTimers->register_timer == nullptr ||
        hostTimers->unregister_timer == nullptr)
    {
        if (hostLog != nullptr && hostLog->log != nullptr)
            hostLog->log(host, CLAP_LOG_ERROR,
                         "KX.1 cannot open its editor: the host offers no timer support to run it");
        return false;
    }
    try
    {
        // If construction throws, no gui is kept and create reports false.
        gui = std::make_unique<PluginGui>(*processor, host, hostTimers, hostFds);
    }
    catch (const std::exception&)
    {
        gui.reset();
        return false;
    }
    // A processor that gives no editor leaves nothing to show, so the object is dropped and create
    // reports false.
    if (!gui->hasEditor())
        gui.reset();
    return gui != nullptr;
}

void Plugin::guiDestroy()
{
    // Destruction takes the window off the desktop, deletes the editor, unregisters the timer and
    // detaches the run loop, in that order.
    gui.reset();
}

bool Plugin::guiSize(uint32_t* width, uint32_t* height) const
{
    if (gui == nullptr || width == nullptr || height == nullptr)
        return false;
    gui->size(*width, *height);
    return true;
}

bool Plugin::guiSetSize(uint32_t width, uint32_t height) const
{
    // The editor has one fixed size: only that size is accepted.
    uint32_t fixedWidth = 0, fixedHeight = 0;
    // Example: an editor reported as 800x600 accepts 800x600 and refuses 801x600; with no gui
    // every size is refused.
    return guiSize(&fixedWidth, &fixedHeight) && width == fixedWidth && height == fixedHeight;
}

bool Plugin::guiSetParent(const clap_window_t* window)
{
    // Only X11 parents are accepted, matching what guiApiSupported allows.
    if (gui == nullptr || window == nullptr || window->api == nullptr ||
        std::strcmp(window->api, CLAP_WINDOW_API_X11) != 0)
        return false;
    return gui->setParent(window->x11);
}

bool Plugin::guiShow()
{
    if (gui == nullptr)
        return false;
    gui->setVisible(true);
    return true;
}

bool Plugin::guiHide()
{
    if (gui == nullptr)
        return false;
    gui->setVisible(false);
    return true;
}

void Plugin::onTimer(clap_id timerId)
{
    // Timer and fd calls that arrive after guiDestroy are ignored.
    if (gui != nullptr)
        gui->onTimer(timerId);
}

void Plugin::onFd(int fd)
{
    if (gui != nullptr)
        gui->onFd(fd);
}

} // namespace kx::clap
