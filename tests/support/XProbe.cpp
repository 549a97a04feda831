// What the end-to-end tests need to see on the X display that xdotool does not show:
//
//   xprobe watch              logs every top-level window that is mapped or unmapped, from the
//                             moment it prints "ready" until the display goes away:
//                             "map ID TYPE NAME" / "unmap ID"
//   xprobe grid ID X Y W H C R  mean colour of each of C x R cells of a rectangle of window ID,
//                             row by row, as "R,G,B" words
//   xprobe frame ID           screen position of the outer corner of window ID's frame
//   xprobe tooltip ID         "X Y W H CRC" of the mapped tooltip window shown by window ID's
//                             client (same WM_CLASS), or nothing
//   xprobe ping ID            asks window ID's client whether it answers (_NET_WM_PING, which
//                             the toolkit answers on its window thread) and returns once it
//                             has: a program busy on that thread answers when it is done
//   xprobe keyboard           makes the keyboard that xdotool types on the source of the core
//                             keyboard, so that its first key no longer changes the keyboard
//                             map (a change makes the window manager drop and take again its
//                             key bindings, and a key sent meanwhile, Alt+F4, misses them)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroyer>;

// Windows vanish between an event and the question about them; that is no error here.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

std::string property(Display* d, Window w, const char* name, Atom type) {
    Atom atom = XInternAtom(d, name, False);
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string value;
    if (XGetWindowProperty(d, w, atom, 0, 1024, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (format == 8)
            value.assign(reinterpret_cast<char*>(data), count);
        else if (format == 32 && count > 0 && type == XA_ATOM) {
            char* atomName = XGetAtomName(d, static_cast<Atom>(reinterpret_cast<long*>(data)[0]));
            if (atomName) {
                value = atomName;
                XFree(atomName);
            }
        }
        XFree(data);
    }
    return value;
}

std::string windowName(Display* d, Window w) {
    std::string name = property(d, w, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False));
    return name.empty() ? property(d, w, "WM_NAME", XA_STRING) : name;
}

std::string windowType(Display* d, Window w) {
    std::string type = property(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    const std::string prefix = "_NET_WM_WINDOW_TYPE_";
    if (type.rfind(prefix, 0) == 0)
        type = type.substr(prefix.size());
    return type.empty() ? "-" : type;
}

bool viewable(Display* d, Window w) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable;
}

int watch(Display* d) {
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, StructureNotifyMask | SubstructureNotifyMask);
    XSync(d, False);
    // Clients are reparented into frames by the window manager, so each top-level window is
    // watched on its own from its creation on; a window mapped before the watch began is
    // reported at once.
    auto follow = [&](Window w) {
        XSelectInput(d, w, StructureNotifyMask);
        XSync(d, False);
        if (viewable(d, w))
            std::printf("map 0x%lx %s %s\n", w, windowType(d, w).c_str(), windowName(d, w).c_str());
    };
    Window unusedRoot = 0, unusedParent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, root, &unusedRoot, &unusedParent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i)
            follow(children[i]);
        XFree(children);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
            follow(event.xcreatewindow.window);
        } else if (event.type == MapNotify && event.xmap.event == event.xmap.window) {
            const Window w = event.xmap.window;
            std::printf("map 0x%lx %s %s\n", w, windowType(d, w).c_str(), windowName(d, w).c_str());
        } else if (event.type == UnmapNotify && event.xunmap.event == event.xunmap.window) {
            std::printf("unmap 0x%lx\n", event.xunmap.window);
        } else {
            continue;
        }
        std::fflush(stdout);
    }
}

int grid(Display* d, Window w, int x, int y, int width, int height, int columns, int rows) {
    ImagePtr image(XGetImage(d, w, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap));
    if (!image) {
        std::fprintf(stderr, "xprobe: cannot read window 0x%lx\n", w);
        return 1;
    }
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const int x0 = column * width / columns, x1 = (column + 1) * width / columns;
            const int y0 = row * height / rows, y1 = (row + 1) * height / rows;
            std::uint64_t sum[3] = {0, 0, 0};
            for (int py = y0; py < y1; ++py)
                for (int px = x0; px < x1; ++px) {
                    const unsigned long p = XGetPixel(image.get(), px, py);
                    sum[0] += (p & image->red_mask) >> 16;
                    sum[1] += (p & image->green_mask) >> 8;
                    sum[2] += p & image->blue_mask;
                }
            const std::uint64_t n = std::uint64_t(x1 - x0) * std::uint64_t(y1 - y0);
            std::printf("%s%d,%d,%d", row + column ? " " : "", int(sum[0] / n), int(sum[1] / n),
                        int(sum[2] / n));
        }
    }
    std::printf("\n");
    return 0;
}

Window topLevel(Display* d, Window w) {
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count))
            return None;
        if (children)
            XFree(children);
        if (parent == root)
            return w;
        w = parent;
    }
}

int frame(Display* d, Window w) {
    const Window outer = topLevel(d, w);
    XWindowAttributes attributes{};
    if (!outer || !XGetWindowAttributes(d, outer, &attributes)) {
        std::fprintf(stderr, "xprobe: no window 0x%lx\n", w);
        return 1;
    }
    std::printf("%d %d\n", attributes.x, attributes.y);
    return 0;
}

std::string windowClass(Display* d, Window w) {
    XClassHint hint{};
    std::string value;
    if (XGetClassHint(d, w, &hint)) {
        value = std::string(hint.res_name ? hint.res_name : "") + "/" +
                (hint.res_class ? hint.res_class : "");
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return value;
}

int tooltip(Display* d, Window client) {
    const Window root = DefaultRootWindow(d);
    const std::string owner = windowClass(d, client);
    Window unusedRoot = 0, unusedParent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, root, &unusedRoot, &unusedParent, &children, &count))
        return 1;
    for (unsigned i = 0; i < count; ++i) {
        const Window w = children[i];
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable ||
            windowType(d, w) != "TOOLTIP" || windowClass(d, w) != owner)
            continue;
        ImagePtr image(
            XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap));
        std::uint32_t hash = 2166136261u; // FNV-1a over the pixels: tells pictures apart
        for (int y = 0; image && y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                hash ^= std::uint32_t(XGetPixel(image.get(), x, y) & 0xffffff);
                hash *= 16777619u;
            }
        std::printf("%d %d %d %d %08x\n", a.x, a.y, a.width, a.height, hash);
        break;
    }
    XFree(children);
    return 0;
}

// The slave device whose keys the core keyboard passes on last, and the XTest keyboard's id.
struct KeyboardSources {
    int current = -1;
    int xtest = -1;
};

KeyboardSources keyboardSources(Display* d) {
    KeyboardSources sources;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& device = devices[i];
        if (device.use == XIMasterKeyboard && sources.current < 0) {
            for (int c = 0; c < device.num_classes; ++c)
                if (device.classes[c]->type == XIKeyClass)
                    sources.current = device.classes[c]->sourceid;
        } else if (device.use == XISlaveKeyboard && std::strstr(device.name, "XTEST")) {
            sources.xtest = device.deviceid;
        }
    }
    XIFreeDeviceInfo(devices);
    return sources;
}

// The server copies a slave keyboard's map into the core keyboard when that slave sends its
// first key, and tells every client that the map changed. One Shift press through XTest does
// that now; the round trip makes sure the server has handled it.
int keyboard(Display* d) {
    int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(d, &major, &minor) != Success ||
        !XTestQueryExtension(d, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "xprobe: the display has no XInput 2 or no XTest\n");
        return 1;
    }
    KeyboardSources sources = keyboardSources(d);
    if (sources.current != sources.xtest) {
        const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
        XTestFakeKeyEvent(d, shift, True, CurrentTime);
        XTestFakeKeyEvent(d, shift, False, CurrentTime);
        XSync(d, False);
        sources = keyboardSources(d);
    }
    if (sources.xtest < 0 || sources.current != sources.xtest) {
        std::fprintf(stderr, "xprobe: the core keyboard follows device %d, not XTest's (%d)\n",
                     sources.current, sources.xtest);
        return 1;
    }
    return 0;
}

// The client sends the ping back to the root window; it is ours when it carries our stamp.
int ping(Display* d, Window window) {
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom pingAtom = XInternAtom(d, "_NET_WM_PING", False);
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, StructureNotifyMask | SubstructureNotifyMask);
    const long stamp = long(getpid());
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(pingAtom);
    event.xclient.data.l[1] = stamp;
    event.xclient.data.l[2] = long(window);
    XSendEvent(d, window, False, NoEventMask, &event);
    XFlush(d);
    for (;;) {
        XEvent reply;
        XNextEvent(d, &reply);
        if (reply.type == ClientMessage && reply.xclient.message_type == protocols &&
            Atom(reply.xclient.data.l[0]) == pingAtom && reply.xclient.data.l[1] == stamp)
            return 0;
    }
}

int usage() {
    std::fprintf(stderr, "usage: xprobe watch | grid ID X Y W H COLUMNS ROWS | frame ID | "
                         "tooltip ID | ping ID | keyboard\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        std::fprintf(stderr, "xprobe: cannot open display\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    const std::string command = argv[1];
    auto number = [&](int i) { return std::strtol(argv[i], nullptr, 0); };
    if (command == "watch" && argc == 2)
        return watch(display.get());
    if (command == "grid" && argc == 9)
        return grid(display.get(), Window(number(2)), int(number(3)), int(number(4)),
                    int(number(5)), int(number(6)), int(number(7)), int(number(8)));
    if (command == "frame" && argc == 3)
        return frame(display.get(), Window(number(2)));
    if (command == "tooltip" && argc == 3)
        return tooltip(display.get(), Window(number(2)));
    if (command == "ping" && argc == 3)
        return ping(display.get(), Window(number(2)));
    if (command == "keyboard" && argc == 2)
        return keyboard(display.get());
    return usage();
}
