// Windows of other clients (a plug-in's) can vanish while a test looks at them: an X error about one
// must not end the test process, as Xlib's default handler would. Holds a handler that ignores errors
// for its lifetime, and syncs with the server before it gives the previous handler back.
#pragma once

#include <X11/Xlib.h>

namespace kxtest
{

class IgnoreXErrors
{
  public:
    explicit IgnoreXErrors(Display* d)
        : display(d), previous(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }))
    {
    }
    ~IgnoreXErrors()
    {
        XSync(display, False);
        XSetErrorHandler(previous);
    }
    IgnoreXErrors(const IgnoreXErrors&) = delete;
    IgnoreXErrors& operator=(const IgnoreXErrors&) = delete;

  private:
    Display* display;
    XErrorHandler previous;
};

} // namespace kxtest
