// Acts on a top-level X window found by its title, as a window manager or a person would:
//     xwin <title> wait [seconds]      wait until a mapped window with that title exists (exit 1 on time-out)
//     xwin <title> close               send it WM_DELETE_WINDOW (the close button)
//     xwin <title> size <w> <h>        move it to the screen's corner at that size, as a user dragging its frame
//                                      does, and wait until the server reports the new size (exit 1 on time-out)
//     xwin <title> shot <file.png> [r,g,b [seconds]]
//                                      write its current picture as a PNG; with a colour, wait until the picture
//                                      holds that colour (within 2 per channel), so the program has drawn a frame
//     xwin <title> click <x> <y>       move the pointer to (x, y) of the window and click the left button
//     xwin <title> type <text>         give it the keyboard focus and type the text ("\n" is Return), 25 keys a second
//     xwin <title> find <r,g,b>        print the centre "x y" of each patch of that colour (exact, 60 pixels or
//                                      more, touching sideways or up and down), top to bottom, then left to right
// Used by the tests that start the real program under Xvfb.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

bool titleOf(Display* d, Window w, std::string& out)
{
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        out = name;
        XFree(name);
        return true;
    }
    return false;
}

Window find(Display* d, Window root, const std::string& title)
{
    Window parent = 0, rootRet = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, root, &rootRet, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        std::string t;
        XWindowAttributes a;
        if (titleOf(d, children[i], t) && t == title && XGetWindowAttributes(d, children[i], &a) &&
            a.map_state == IsViewable)
            found = children[i];
        else
            found = find(d, children[i], title);
    }
    if (children)
        XFree(children);
    return found;
}

int shift(unsigned long mask)
{
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// Windows come and go while the tree is walked (the splash closes, for one): an error about a window that
// vanished is not fatal here, the walk simply skips it.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    bool holds(const int want[3]) const
    {
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            if (std::abs(rgb[i] - want[0]) <= 2 && std::abs(rgb[i + 1] - want[1]) <= 2 &&
                std::abs(rgb[i + 2] - want[2]) <= 2)
                return true;
        return false;
    }
};

// Centres of the patches of exactly this colour with at least `least` pixels, by rows then columns.
std::vector<std::pair<int, int>> patches(const Picture& pic, const int want[3], int least)
{
    const auto at = [&](int x, int y) { return &pic.rgb[(size_t(y) * pic.w + x) * 3]; };
    const auto is = [&](int x, int y) {
        const unsigned char* p = at(x, y);
        return p[0] == want[0] && p[1] == want[1] && p[2] == want[2];
    };
    std::vector<char> seen(size_t(pic.w) * pic.h, 0);
    std::vector<std::pair<int, int>> centres;
    for (int y = 0; y < pic.h; ++y)
        for (int x = 0; x < pic.w; ++x) {
            if (seen[size_t(y) * pic.w + x] || !is(x, y))
                continue;
            int x0 = x, y0 = y, x1 = x, y1 = y, n = 0;
            std::vector<std::pair<int, int>> stack{{x, y}};
            seen[size_t(y) * pic.w + x] = 1;
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                ++n;
                x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
                const int next[4][2] = {{px + 1, py}, {px - 1, py}, {px, py + 1}, {px, py - 1}};
                for (const auto& q : next)
                    if (q[0] >= 0 && q[0] < pic.w && q[1] >= 0 && q[1] < pic.h && !seen[size_t(q[1]) * pic.w + q[0]] &&
                        is(q[0], q[1])) {
                        seen[size_t(q[1]) * pic.w + q[0]] = 1;
                        stack.push_back({q[0], q[1]});
                    }
            }
            if (n >= least)
                centres.push_back({(x0 + x1) / 2, (y0 + y1) / 2});
        }
    std::sort(centres.begin(), centres.end(),
              [](auto a, auto b) { return std::tie(a.second, a.first) < std::tie(b.second, b.first); });
    return centres;
}

bool grab(Display* d, Window w, Picture& pic)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a))
        return false;
    XImage* img =
        XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!img)
        return false;
    pic.w = a.width;
    pic.h = a.height;
    pic.rgb.assign(size_t(a.width) * a.height * 3, 0);
    const int rs = shift(img->red_mask), gs = shift(img->green_mask), bs = shift(img->blue_mask);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            unsigned char* o = &pic.rgb[(size_t(y) * a.width + x) * 3];
            o[0] = static_cast<unsigned char>((p & img->red_mask) >> rs);
            o[1] = static_cast<unsigned char>((p & img->green_mask) >> gs);
            o[2] = static_cast<unsigned char>((p & img->blue_mask) >> bs);
        }
    XDestroyImage(img);
    return true;
}

// Presses and releases the key that gives `keysym`, with Shift when the key's plain level is another symbol.
void typeKey(Display* d, KeySym keysym)
{
    const KeyCode code = XKeysymToKeycode(d, keysym);
    if (code == 0)
        return;
    const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != keysym;
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    if (shifted)
        XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shifted)
        XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XSync(d, False);
    // At a person's pace: a key can make the program build the widget the next keys go to (a file dialog's
    // path entry, say), which it does between events.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: xwin <title> wait [seconds] | close | size <w> <h> | shot <file.png> | "
                             "click <x> <y> | type <text> | find <r,g,b>\n");
        return 2;
    }
    const std::string title = argv[1], action = argv[2];
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "xwin: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignoreXErrors);
    const Window root = DefaultRootWindow(d);
    Window w = find(d, root, title);
    if (action == "wait") {
        const double seconds = argc > 3 ? std::atof(argv[3]) : 30.0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!w && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            w = find(d, root, title);
        }
        XCloseDisplay(d);
        return w ? 0 : 1;
    }
    if (!w) {
        std::fprintf(stderr, "xwin: no window titled \"%s\"\n", title.c_str());
        XCloseDisplay(d);
        return 1;
    }
    int rc = 0;
    if (action == "close") {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
        XFlush(d);
    } else if (action == "click" && argc > 4) {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d, w, root, std::atoi(argv[3]), std::atoi(argv[4]), &x, &y, &child);
        // Each event reaches the server before the next, so the program sees the pointer arrive, then the press.
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XSync(d, False);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XSync(d, False);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
    } else if (action == "type" && argc > 3) {
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        XSync(d, False);
        for (const char* c = argv[3]; *c; ++c) {
            if (*c == '\\' && c[1] == 'n') {
                typeKey(d, XK_Return);
                ++c;
            } else {
                const char name[2] = {*c, 0};
                typeKey(d, *c == '/'   ? XK_slash
                           : *c == '.' ? XK_period
                           : *c == '_' ? XK_underscore
                           : *c == '-' ? XK_minus
                                       : XStringToKeysym(name));
                // The first key is the one that most often makes the program build a widget (a file dialog's
                // path entry opens on it), which takes longer on a busy machine: the rest waits a little more.
                if (c == argv[3])
                    std::this_thread::sleep_for(std::chrono::milliseconds(400));
            }
        }
    } else if (action == "find" && argc > 3) {
        int want[3] = {0, 0, 0};
        Picture pic;
        if (std::sscanf(argv[3], "%d,%d,%d", &want[0], &want[1], &want[2]) != 3) {
            std::fprintf(stderr, "xwin: colour must be r,g,b\n");
            rc = 2;
        } else if (!grab(d, w, pic)) {
            std::fprintf(stderr, "xwin: cannot read the window's picture\n");
            rc = 1;
        } else {
            for (const auto& [x, y] : patches(pic, want, 60))
                std::printf("%d %d\n", x, y);
        }
    } else if (action == "size" && argc > 4) {
        const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
        if (width <= 0 || height <= 0) {
            std::fprintf(stderr, "xwin: size must be two positive numbers\n");
            XCloseDisplay(d);
            return 2;
        }
        XMoveResizeWindow(d, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(d, False);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        XWindowAttributes a{};
        while (XGetWindowAttributes(d, w, &a) && (a.width != width || a.height != height) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (a.width != width || a.height != height) {
            std::fprintf(stderr, "xwin: the window stays %dx%d\n", a.width, a.height);
            rc = 1;
        }
    } else if (action == "shot" && argc > 3) {
        int want[3] = {-1, -1, -1};
        if (argc > 4 && std::sscanf(argv[4], "%d,%d,%d", &want[0], &want[1], &want[2]) != 3) {
            std::fprintf(stderr, "xwin: colour must be r,g,b\n");
            XCloseDisplay(d);
            return 2;
        }
        const double seconds = argc > 5 ? std::atof(argv[5]) : 20.0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        Picture pic;
        while (true) {
            if (!grab(d, w, pic)) {
                std::fprintf(stderr, "xwin: cannot read the window's picture\n");
                rc = 1;
                break;
            }
            if (want[0] < 0 || pic.holds(want))
                break;
            if (std::chrono::steady_clock::now() >= until) {
                std::fprintf(stderr, "xwin: colour %s never appeared\n", argv[4]);
                rc = 1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!pic.rgb.empty() && !stbi_write_png(argv[3], pic.w, pic.h, 3, pic.rgb.data(), pic.w * 3)) {
            std::fprintf(stderr, "xwin: cannot write %s\n", argv[3]);
            rc = 1;
        }
    } else {
        std::fprintf(stderr, "xwin: unknown action \"%s\"\n", action.c_str());
        rc = 2;
    }
    XCloseDisplay(d);
    return rc;
}
