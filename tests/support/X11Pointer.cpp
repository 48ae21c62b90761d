// The X server's pointer driven through XTest for the editor tests.
#include "tests/support/X11Pointer.h"
#include "tests/support/X11IgnoreErrors.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kxtest
{

namespace
{
// The window's child of the root window (its top-level window); 0 when the window is gone.
Window topLevelOf(Display* display, Window window)
{
    // Climbs parent by parent until the parent is the root; XQueryTree fails once the window is
    // destroyed, which yields 0.
    for (;;)
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
            return 0;
        // XQueryTree allocates the child list, which must be freed even though only the parent is
        // wanted.
        if (children != nullptr)
            XFree(children);
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
}

// Whether `window` is `ancestor` or lies below it.
bool isWithin(Display* display, Window window, Window ancestor)
{
    while (window != 0)
    {
        if (window == ancestor)
            return true;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
            return false;
        if (children != nullptr)
            XFree(children);
        // Reaching a child of the root without meeting the ancestor ends the walk: the ancestor
        // lies elsewhere.
        if (parent == root)
            return false;
        window = parent;
    }
    return false;
}

// The deepest window under the pointer.
Window windowUnderPointer(Display* display)
{
    Window at = DefaultRootWindow(display);
    for (;;)
    {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        // Descends one level per query: child is the window under the pointer within `at`, or 0
        // when there is none, so the last window reached is the deepest.
        if (!XQueryPointer(display, at, &root, &child, &rootX, &rootY, &x, &y, &mask) || child == 0)
            return at;
        at = child;
    }
}
} // namespace

X11Pointer::X11Pointer(std::function<void()> between) : betweenEvents(std::move(between))
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return;
    // One lock file per display name, so tests on other displays don't wait for each other.
    const auto lockPath = std::string("/tmp/kx1-x11-pointer-") + name + ".lock";
    lockFile = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    // If the file cannot be opened, the pointer works without a lock. flock is retried when a
    // signal interrupts the wait.
    if (lockFile >= 0)
        while (::flock(lockFile, LOCK_EX) != 0 && errno == EINTR)
        {
        }

    // An X server resets when its last client leaves and refuses connections for a moment while it does.
    for (int attempt = 0; attempt < 50 && display == nullptr; ++attempt)
    {
        // Up to 50 attempts 100 ms apart, about five seconds in all.
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Without XTest no events can be faked, so the connection is dropped and available() reports
    // false; the lock stays held until destruction.
    if (display != nullptr && !XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor))
    {
        XCloseDisplay(display);
        display = nullptr;
    }
}

X11Pointer::~X11Pointer()
{
    if (display != nullptr)
        XCloseDisplay(display);
    if (lockFile >= 0)
        ::close(lockFile); // releases the lock
}

void X11Pointer::delivered()
{
    // XSync waits until the server has processed the fake event, so the test's loop that runs next
    // can see it.
    XSync(display, False);
    if (betweenEvents)
        betweenEvents();
}

bool X11Pointer::moveTo(unsigned long window, int x, int y)
{
    if (display == nullptr)
        return false;
    int rootX = 0, rootY = 0;
    {
        // The window may be destroyed between these requests; errors about it are swallowed and
        // show up as the zero or false results checked below.
        const IgnoreXErrors ignore(display);
        const auto top = topLevelOf(display, window);
        if (top == 0)
            return false;
        XRaiseWindow(display, top);
        Window child = 0;
        if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child))
            return false;
    }
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    delivered();
    const IgnoreXErrors ignore(display);
    // Checked after the move, so a window of another process raised over this one in the meantime
    // makes the move fail.
    return isWithin(display, windowUnderPointer(display), window);
}

void X11Pointer::press(int button)
{
    if (display == nullptr)
        return;
    XTestFakeButtonEvent(display, static_cast<unsigned>(button), True, CurrentTime);
    delivered();
}

void X11Pointer::release(int button)
{
    if (display == nullptr)
        return;
    XTestFakeButtonEvent(display, static_cast<unsigned>(button), False, CurrentTime);
    delivered();
}

bool X11Pointer::click(unsigned long window, int x, int y, int button)
{
    if (!moveTo(window, x, y))
        return false;
    press(button);
    release(button);
    return true;
}

bool X11Pointer::doubleClick(unsigned long window, int x, int y, int button)
{
    // The second click is made only when the first one reached the window.
    return click(window, x, y, button) && click(window, x, y, button);
}

bool X11Pointer::drag(unsigned long window, int fromX, int fromY, int toX, int toY, int steps, int button)
{
    if (!moveTo(window, fromX, fromY))
        return false;
    press(button);
    bool inside = true;
    // Integer steps land exactly on the end: from x 0 to 10 in 4 steps gives 2, 5, 7, 10. moveTo
    // comes first in the &&, so every step still moves after an earlier one fails.
    for (int i = 1; i <= steps; ++i)
        inside =
            moveTo(window, fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps) && inside;
    // The button is released even when a move failed, so it is not left held.
    release(button);
    return inside;
}

} // namespace kxtest
