// The mouse of a person in front of the X display, for tests that drive a plug-in's real window
// from outside the plug-in (whose components live in the module's own copy of its toolkit): the
// server's pointer moved and its buttons pressed through the XTest extension, so the window gets
// the same events, in the same order and with the same timestamps, as from a real mouse. Plain
// Xlib, no JUCE, so the CLAP host tests can use it too. There is one pointer per display, and test
// processes run in parallel on one display: each X11Pointer holds the display's pointer lock (a file
// lock) for as long as it lives, so pointer tests take turns.
#pragma once

#include <functional>

struct _XDisplay; // Xlib's Display

namespace kxtest
{

class X11Pointer
{
  public:
    // `betweenEvents` runs after each event has reached the server: the test's message loop, which
    // must deliver every event to the window before the next one is made (a person's mouse is slow).
    explicit X11Pointer(std::function<void()> betweenEvents = {});
    ~X11Pointer();
    X11Pointer(const X11Pointer&) = delete;
    X11Pointer& operator=(const X11Pointer&) = delete;

    // Waits for the display's pointer lock. Whether the display named by DISPLAY answers and has the
    // XTest extension.
    bool available() const noexcept { return display != nullptr; }

    // Raises the window's top-level window above every other (other test processes may show theirs
    // on the same display) and moves the pointer to (x, y) in the window's own coordinates. False when
    // the window is gone, or when another window still lies under the pointer there.
    bool moveTo(unsigned long window, int x, int y);

    // Button 1 is the left button.
    void press(int button = 1);
    void release(int button = 1);

    // A press and a release at (x, y) of the window.
    bool click(unsigned long window, int x, int y, int button = 1);

    // Two clicks in quick succession at (x, y): a double-click to any toolkit.
    bool doubleClick(unsigned long window, int x, int y, int button = 1);

    // A press at `from`, the pointer moved to `to` in `steps` equal moves, and a release there.
    bool drag(unsigned long window, int fromX, int fromY, int toX, int toY, int steps = 8, int button = 1);

  private:
    void delivered();

    ::_XDisplay* display = nullptr;
    int lockFile = -1;
    std::function<void()> betweenEvents;
};

} // namespace kxtest
