// Xlib reading of plug-in windows and image comparison for the editor tests.
#include "tests/support/X11Screenshot.h"
#include "tests/support/X11IgnoreErrors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>
#include <unordered_set>

namespace kxtest
{

namespace
{
int channel(uint32_t pixel, int shift)
{
    // The 8-bit channel at `shift` of a packed 0xRRGGBB pixel: 16 is red, 8 green and 0 blue.
    return static_cast<int>((pixel >> shift) & 0xffu);
}

// Where a colour mask's lowest bit lies and how many bits it spans.
void maskShape(unsigned long mask, int& shift, int& bits)
{
    shift = 0;
    bits = 0;
    // A zero mask has no set bit, and the first loop would never stop looking for one, so it
    // returns here.
    if (mask == 0)
        return;
    // For the 16-bit red mask 0xf800 this gives shift 11 and bits 5.
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    while (((mask >> (shift + bits)) & 1u) != 0)
        ++bits;
}

// The window's children, bottom to top; none when it is gone.
std::vector<Window> childrenOf(Display* display, Window window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return {};
    std::vector<Window> result(children, children + count);
    if (children != nullptr)
        XFree(children);
    return result;
}

uint32_t toEightBits(unsigned long pixel, unsigned long mask)
{
    int shift = 0, bits = 0;
    maskShape(mask, shift, bits);
    if (bits == 0)
        return 0;
    const auto value = static_cast<uint32_t>((pixel & mask) >> shift);
    const auto maximum = (1u << bits) - 1u;
    // Scales the channel's range to 0..255 with rounding: a 5-bit value of 16 gives (16 * 255 +
    // 15) / 31 = 132, and 31 gives 255.
    return (value * 255u + maximum / 2u) / maximum;
}
} // namespace

ImageDifference compareImages(const RgbImage& a, const RgbImage& b, int tolerance)
{
    ImageDifference result;
    // Images that differ in size, or are empty, get ImageDifference's defaults.
    if (a.width != b.width || a.height != b.height || a.empty() || b.empty())
        return result;

    double total = 0.0;
    size_t off = 0;
    int worst = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
    {
        int pixelWorst = 0;
        for (const int shift : {16, 8, 0})
        {
            // A pixel's score is its largest channel difference: 0x102030 against 0x102a30 scores
            // 10, and it counts as off only for a tolerance below 10.
            const auto d = std::abs(channel(a.pixels[i], shift) - channel(b.pixels[i], shift));
            total += d;
            pixelWorst = std::max(pixelWorst, d);
        }
        worst = std::max(worst, pixelWorst);
        if (pixelWorst > tolerance)
            ++off;
    }
    // The mean is over every channel of every pixel, so the total is divided by three times the
    // pixel count.
    result.meanChannelDifference = total / (3.0 * static_cast<double>(a.pixels.size()));
    result.fractionOfPixelsOff = static_cast<double>(off) / static_cast<double>(a.pixels.size());
    result.worstChannelDifference = worst;
    return result;
}

int countDistinctColours(const RgbImage& image, int limit)
{
    std::unordered_set<uint32_t> seen;
    for (const auto p : image.pixels)
    {
        seen.insert(p);
        // Stops as soon as `limit` colours have been seen, so for a limit of one or more the
        // result never exceeds it.
        if (static_cast<int>(seen.size()) >= limit)
            break;
    }
    return static_cast<int>(seen.size());
}

std::string toPpm(const RgbImage& image)
{
    // Binary PPM: a text header with width, height and maximum 255, then three bytes per pixel in
    // red, green, blue order.
    std::string out = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    out.reserve(out.size() + image.pixels.size() * 3);
    for (const auto p : image.pixels)
    {
        out.push_back(static_cast<char>(channel(p, 16)));
        out.push_back(static_cast<char>(channel(p, 8)));
        out.push_back(static_cast<char>(channel(p, 0)));
    }
    return out;
}

RgbImage readPpm(const std::string& bytes)
{
    std::istringstream in(bytes);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    // Only the binary 8-bit form that toPpm writes is read, up to 16384 pixels a side; anything
    // else gives an empty image.
    if (!in || magic != "P6" || maximum != 255 || width <= 0 || height <= 0 || width > 16384 ||
        height > 16384)
        return {};
    in.get(); // the single white-space byte before the data
    const auto start = static_cast<size_t>(in.tellg());
    const auto count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // The data must hold three bytes per pixel: a 2 by 1 image needs 6 bytes after the header, and
    // shorter input gives an empty image.
    if (bytes.size() < start + count * 3)
        return {};

    RgbImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(count);
    for (size_t i = 0; i < count; ++i)
    {
        // Read as unsigned so bytes above 127 are not sign-extended into the other channels.
        const auto* rgb = reinterpret_cast<const unsigned char*>(bytes.data() + start + i * 3);
        image.pixels[i] = (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | uint32_t{rgb[2]};
    }
    return image;
}

//==============================================================================
X11Display::X11Display()
{
    // Without DISPLAY no connection is tried, and every other member sees a null display.
    if (!displayIsSet())
        return;
    // An X server resets when its last client leaves (as after the previous test process) and
    // refuses connections for a moment while it does.
    for (int attempt = 0; attempt < 50 && display == nullptr; ++attempt)
    {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (display == nullptr)
        return;
    // A desktop's window manager interns these before any application runs; a bare X server has
    // none of them, and toolkits that look them up only if they exist would then set window
    // properties with no name, which Xlib's default error handler answers by ending the process.
    for (const char* name :
         {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_PING",
          "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
        XInternAtom(display, name, False);
    // Waits for the server so the atoms exist before any other client looks them up.
    XSync(display, False);
}

X11Display::~X11Display()
{
    if (display != nullptr)
        XCloseDisplay(display);
}

bool X11Display::displayIsSet()
{
    const char* name = std::getenv("DISPLAY");
    return name != nullptr && *name != '\0';
}

unsigned long X11Display::rootWindow() const
{
    return display != nullptr ? DefaultRootWindow(display) : 0;
}

unsigned long X11Display::createWindow(int width, int height)
{
    if (display == nullptr)
        return 0;
    const int screen = DefaultScreen(display);
    const auto window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0,
                                            static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                            BlackPixel(display, screen), BlackPixel(display, screen));
    // Redirected before it is mapped, so its contents are kept from the start.
    keepContentsWhenCovered(window);
    // Only this window's own structure events are selected, to see its MapNotify.
    XSelectInput(display, window, StructureNotifyMask);
    XMapRaised(display, window);
    // Wait for the server to map it, as a host does before it hands the window to a plug-in.
    for (XEvent event;;)
    {
        // Blocks until the next structure event of this window; other events, such as a configure,
        // are skipped.
        XWindowEvent(display, window, StructureNotifyMask, &event);
        if (event.type == MapNotify)
            break;
    }
    XSync(display, False);
    return window;
}

void X11Display::destroyWindow(unsigned long window)
{
    if (display != nullptr && window != 0)
    {
        XDestroyWindow(display, window);
        // Waits for the destruction to reach the server before the caller looks at the window tree
        // again.
        XSync(display, False);
    }
}

std::vector<unsigned long> X11Display::viewableDescendantsOfSize(unsigned long ancestor, int width,
                                                                 int height, bool orLarger)
{
    std::vector<std::pair<int, unsigned long>> found; // depth, window
    if (display == nullptr)
        return {};
    // Windows can vanish during the walk; a failed query or attribute read only skips that window.
    const IgnoreXErrors ignore(display);

    // Depth-first over every descendant, recording each viewable match with its depth below
    // `ancestor`, whose children are depth 1; the ancestor itself is never recorded.
    std::function<void(Window, int)> walk = [&](Window parent, int depth)
    {
        Window root = 0, parentOut = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, parent, &root, &parentOut, &children, &count) == 0)
            return;
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable &&
                (orLarger ? attributes.width >= width && attributes.height >= height
                          : attributes.width == width && attributes.height == height))
                found.emplace_back(depth, children[i]);
            // The walk goes on below a match, so nested windows of the same size are found too.
            walk(children[i], depth + 1);
        }
        if (children != nullptr)
            XFree(children);
    };
    walk(ancestor, 1);

    // Deepest first; the sort is stable, so windows at the same depth keep the walk's order, with
    // siblings bottom to top.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<unsigned long> windows;
    for (const auto& f : found)
        windows.push_back(f.second);
    return windows;
}

bool X11Display::keepContentsWhenCovered(unsigned long topLevel)
{
    int eventBase = 0, errorBase = 0;
    // Returns false when the server lacks the Composite extension.
    if (display == nullptr || !XCompositeQueryExtension(display, &eventBase, &errorBase))
        return false;
    const IgnoreXErrors ignore(display);
    // Redirected, the window's contents are kept offscreen by the server, so parts covered by
    // other windows can still be read back by capture.
    XCompositeRedirectWindow(display, topLevel, CompositeRedirectAutomatic);
    return true;
}

void X11Display::growParentToFit(unsigned long window)
{
    if (display == nullptr)
        return;
    const IgnoreXErrors ignore(display);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return;
    if (children != nullptr)
        XFree(children);
    XWindowAttributes child{}, container{};
    // A top-level window, whose parent is the root, or a window that has vanished is left alone.
    if (parent == 0 || parent == root || XGetWindowAttributes(display, window, &child) == 0 ||
        XGetWindowAttributes(display, parent, &container) == 0)
        return;
    if (container.width < child.width || container.height < child.height)
    {
        // Each side only grows: a 400 by 300 parent with a 500 by 200 child becomes 500 by 300.
        XResizeWindow(display, parent, static_cast<unsigned>(std::max(container.width, child.width)),
                      static_cast<unsigned>(std::max(container.height, child.height)));
        XSync(display, False);
    }
}

bool X11Display::isViewable(unsigned long window)
{
    if (display == nullptr)
        return false;
    const IgnoreXErrors ignore(display);
    XWindowAttributes attributes{};
    // IsViewable also needs every ancestor mapped, not just the window itself.
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

int X11Display::countDescendants(unsigned long ancestor)
{
    if (display == nullptr)
        return 0;
    const IgnoreXErrors ignore(display);
    std::function<int(Window)> count = [&](Window parent)
    {
        const auto children = childrenOf(display, parent);
        int total = static_cast<int>(children.size());
        for (const auto child : children)
            total += count(child);
        return total;
    };
    // Counts windows at every level below `ancestor`, not the ancestor itself.
    return count(ancestor);
}

int X11Display::countWindowsOfProcess(unsigned long ancestor, long pid)
{
    if (display == nullptr)
        return 0;
    const IgnoreXErrors ignore(display);
    // False creates the atom if no client has yet, so the property lookup always has a valid atom.
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const auto ownedByProcess = [&](Window window)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        const bool read = XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type,
                                             &format, &items, &remaining, &data) == Success;
        // The PID is one 32-bit CARDINAL, which Xlib hands back in an unsigned long; windows
        // without the property, or with another type, don't count.
        const bool owned = read && data != nullptr && format == 32 && items == 1 &&
                           static_cast<long>(*reinterpret_cast<unsigned long*>(data)) == pid;
        if (data != nullptr)
            XFree(data);
        return owned;
    };
    std::function<int(Window)> count = [&](Window parent)
    {
        int total = 0;
        for (const auto child : childrenOf(display, parent))
            total += (ownedByProcess(child) ? 1 : 0) + count(child);
        return total;
    };
    return count(ancestor);
}

void X11Display::watchStructure(unsigned long ancestor)
{
    if (display == nullptr)
        return;
    const IgnoreXErrors ignore(display);
    std::function<void(Window)> watch = [&](Window window)
    {
        // Event masks are per client: this adds to, and never changes, what the window's owner hears.
        XSelectInput(display, window, StructureNotifyMask);
        // Only windows present now are watched: StructureNotify on a window does not report its
        // new children.
        for (const auto child : childrenOf(display, window))
            watch(child);
    };
    watch(ancestor);
}

int X11Display::takeStructureChanges()
{
    if (display == nullptr)
        return 0;
    // The sync brings every event caused by earlier requests into the queue before it is drained.
    XSync(display, False);
    int count = 0;
    // Drains and counts every queued structure event of this connection, including those of
    // windows made by createWindow, so a second call counts only later changes.
    for (XEvent event; XCheckMaskEvent(display, StructureNotifyMask, &event);)
        ++count;
    return count;
}

RgbImage X11Display::capture(unsigned long window)
{
    RgbImage image;
    if (display == nullptr)
        return image;
    // The server carries out this connection's earlier requests before the image is read.
    XSync(display, False);

    XWindowAttributes attributes{};
    XImage* pixels = nullptr;
    {
        const IgnoreXErrors ignore(display);
        // XGetImage needs a viewable window, so an unmapped or vanished one gives an empty image
        // and not an X error.
        if (XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable)
            pixels = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                               static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    }
    if (pixels == nullptr)
        return image;

    image.width = attributes.width;
    image.height = attributes.height;
    image.pixels.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
        {
            // Each pixel is converted through the image's colour masks, so visuals other than
            // 24-bit 0xRRGGBB also come out as eight bits per channel.
            const auto p = XGetPixel(pixels, x, y);
            image.pixels[static_cast<size_t>(y * image.width + x)] =
                (toEightBits(p, pixels->red_mask) << 16) | (toEightBits(p, pixels->green_mask) << 8) |
                toEightBits(p, pixels->blue_mask);
        }
    XDestroyImage(pixels);
    return image;
}

} // namespace kxtest
