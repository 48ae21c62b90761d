// What a person sees of a plug-in window on the X display, for the editor tests of every format:
// finding the plug-in's window in a host window's tree, reading its pixels back from the server, and
// comparing them with a rendering made offscreen. Plain Xlib, no JUCE, so the CLAP host tests can
// use it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay; // Xlib's Display

namespace kxtest
{

// 8-bit RGB pixels, row by row, packed as 0xRRGGBB.
struct RgbImage
{
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    bool empty() const noexcept { return pixels.empty(); }
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// How far two images of one size lie apart, channel by channel.
struct ImageDifference
{
    double meanChannelDifference = 255.0; // over every channel of every pixel, 0 to 255
    double fractionOfPixelsOff = 1.0;     // pixels with a channel more than the tolerance away
    int worstChannelDifference = 255;
};

ImageDifference compareImages(const RgbImage& a, const RgbImage& b, int tolerance);

// Distinct colours in the image, counted up to `limit`: 1 means a blank (uniform) window.
int countDistinctColours(const RgbImage& image, int limit);

// A binary PPM (P6) of the image, and back; readPpm returns an empty image on malformed data.
std::string toPpm(const RgbImage& image);
RgbImage readPpm(const std::string& bytes);

// A connection to the X server named by DISPLAY; `open()` is false without one.
class X11Display
{
  public:
    X11Display();
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    static bool displayIsSet();
    bool open() const noexcept { return display != nullptr; }

    // A plain top-level window of the given size, mapped and shown, its contents kept when covered;
    // 0 on failure. Destroyed by destroyWindow or with the connection.
    unsigned long createWindow(int width, int height);
    void destroyWindow(unsigned long window);

    // The viewable windows of exactly this size (or, with `orLarger`, of at least this size) below
    // `ancestor` (not the ancestor itself), deepest first.
    std::vector<unsigned long> viewableDescendantsOfSize(unsigned long ancestor, int width, int height,
                                                         bool orLarger = false);

    // Makes the window's parent at least as large as the window.
    void growParentToFit(unsigned long window);

    // Whether the window exists and is viewable.
    bool isViewable(unsigned long window);

    // Keeps the pixels of a top-level window and of everything in it in the server, whatever covers
    // it on screen (Composite's automatic redirection), so captures stay right while other test
    // processes show windows on the same display. False when the server lacks Composite.
    bool keepContentsWhenCovered(unsigned long topLevel);

    // Every window below `ancestor`, mapped or not.
    int countDescendants(unsigned long ancestor);

    // The windows below `ancestor`, mapped or not, that name process `pid` as theirs (_NET_WM_PID, which
    // JUCE sets on every window it makes): other processes' windows on a shared display are not counted.
    int countWindowsOfProcess(unsigned long ancestor, long pid);

    // From now on, this connection also hears of every move, resize, map, unmap and reparenting of
    // `ancestor` and of every window below it (other clients' windows included).
    void watchStructure(unsigned long ancestor);

    // How many of the changes watched for arrived since the last call (after a round trip to the
    // server, so every change the server made before it is counted).
    int takeStructureChanges();

    // The window's pixels as the server holds them (child windows included); empty when the window is
    // gone or not viewable.
    RgbImage capture(unsigned long window);

    unsigned long rootWindow() const;

  private:
    ::_XDisplay* display = nullptr;
};

} // namespace kxtest
