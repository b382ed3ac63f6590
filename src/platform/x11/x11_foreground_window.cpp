/*
 * Finds the window the user is working in and reads its title and its process's executable. The
 * window comes from _NET_ACTIVE_WINDOW if the root window has that property, otherwise from the
 * input focus or the pointer. From there the title is read from the window's properties, and a
 * process id leads through /proc to the path. One X11ErrorTrap spans these reads, because another
 * client's window can vanish between two requests. Results have three forms: a filled record,
 * no_focus set when no window qualifies, and an empty record on failure.
 */
#include "platform/x11/x11_foreground_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/x11/x11_display.h"
#include "platform/x11/x11_error_trap.h"

namespace tavaro::platform {
namespace {

struct XFreeDeleter {
    void operator()(void* p) const {
        if (p != nullptr) {
            XFree(p);
        }
    }
};
using XPtr = std::unique_ptr<unsigned char, XFreeDeleter>;

// One property of `window` as raw items; nothing when absent or of another type.
struct Property {
    XPtr data;
    unsigned long items = 0;
    // Bits per item: 8, 16 or 32.
    int format = 0;
};

std::optional<Property> read_property(Display* display, Window window, Atom name, Atom type) {
    Atom actual_type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is in units of 4 bytes, so at most 4096 bytes are read and the rest of a longer
    // property is left out.
    const int status = XGetWindowProperty(display, window, name, 0, 1024, False, type, &actual_type,
                                          &format, &items, &after, &data);
    // Owned before the checks, so that each return below frees it.
    XPtr owned(data);
    // An empty property counts as absent. A window with an empty _NET_WM_NAME therefore falls back
    // to WM_NAME in title_of().
    if (status != Success || actual_type == None ||
        (type != AnyPropertyType && actual_type != type) || items == 0) {
        return std::nullopt;
    }
    return Property{std::move(owned), items, format};
}

std::optional<unsigned long> read_cardinal(Display* display, Window window, Atom name, Atom type) {
    auto prop = read_property(display, window, name, type);
    if (!prop || prop->format != 32) {
        return std::nullopt;
    }
    // Xlib hands 32-bit items back as longs.
    unsigned long value = 0;
    // Format 32 and at least one item, both checked by now, guarantee a whole long to copy.
    std::memcpy(&value, prop->data.get(), sizeof value);
    return value;
}

bool has_property(Display* display, Window window, Atom name) {
    return read_property(display, window, name, AnyPropertyType).has_value();
}

struct Atoms {
    // False makes the server create missing atoms, so on a server where nobody uses a name the
    // later property reads simply find nothing.
    explicit Atoms(Display* d)
        : net_active_window(XInternAtom(d, "_NET_ACTIVE_WINDOW", False)),
          net_wm_pid(XInternAtom(d, "_NET_WM_PID", False)),
          net_wm_name(XInternAtom(d, "_NET_WM_NAME", False)),
          utf8_string(XInternAtom(d, "UTF8_STRING", False)),
          wm_state(XInternAtom(d, "WM_STATE", False)) {}
    Atom net_active_window;
    Atom net_wm_pid;
    Atom net_wm_name;
    Atom utf8_string;
    Atom wm_state;
};

// A window manager puts WM_STATE on the windows it manages; _NET_WM_PID is set by the client
// itself and so also works without one.
bool is_client(Display* display, const Atoms& atoms, Window window) {
    return has_property(display, window, atoms.wm_state) ||
           has_property(display, window, atoms.net_wm_pid);
}

// The first client window at or below `window`, breadth first and shallow:
// a top-level frame holds its client a level or two down.
Window client_below(Display* display, const Atoms& atoms, Window window, int depth) {
    if (is_client(display, atoms, window)) {
        return window;
    }
    // Depth counts the levels still allowed below this window: a call with 3 looks at the window
    // and three generations under it.
    if (depth == 0) {
        return None;
    }
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
        return None;
    }
    std::unique_ptr<Window, XFreeDeleter> owned(children);
    // XQueryTree lists children from bottom to top. Each child's subtree is searched to the depth
    // limit before the next sibling.
    for (unsigned i = count; i-- > 0;) {  // topmost first
        if (Window found = client_below(display, atoms, children[i], depth - 1); found != None) {
            return found;
        }
    }
    return None;
}

// Without a window manager: the focus window (or the top-level under the
// pointer when the focus follows the pointer), then up to its client window.
Window focused_client(Display* display, const Atoms& atoms, Window root) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // None, PointerRoot and the root itself name no particular window, so the top-level under the
    // pointer decides.
    if (focus == None || focus == PointerRoot || focus == root) {
        Window pointer_root = None;
        Window child = None;
        int rx = 0;
        int ry = 0;
        int wx = 0;
        int wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(display, root, &pointer_root, &child, &rx, &ry, &wx, &wy, &mask) ||
            child == None) {
            return None;
        }
        return client_below(display, atoms, child, 3);
    }
    // The focus is often on an inner window that carries neither property, so the walk goes up
    // through the parents until one does or the root is reached.
    for (Window w = focus; w != None && w != root;) {
        if (is_client(display, atoms, w)) {
            return w;
        }
        Window tree_root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, w, &tree_root, &parent, &children, &count) == 0) {
            return None;
        }
        // Only the parent is needed, but the list of children is ours to free.
        XFree(children);
        w = parent;
    }
    return None;
}

// Clients that do not set NET_WM_PID are still known to the server by the
// connection they came from.
std::optional<unsigned long> pid_from_server(Display* display, Window window) {
    int event_base = 0;
    int error_base = 0;
    // The X-Resource extension is optional; without it the process stays unknown and only the
    // title is reported.
    if (!XResQueryExtension(display, &event_base, &error_base)) {
        return std::nullopt;
    }
    XResClientIdSpec id_spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display, 1, &id_spec, &count, &values) != Success) {
        return std::nullopt;
    }
    std::optional<unsigned long> pid;
    // Entries without a usable process id give a value that is not positive and are passed over.
    for (long i = 0; i < count && !pid; ++i) {
        const pid_t p = XResGetClientPid(&values[i]);
        if (p > 0) {
            pid = static_cast<unsigned long>(p);
        }
    }
    XResClientIdsDestroy(count, values);
    return pid;
}

std::string executable_of(unsigned long pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string path(4096, '\0');
    const ssize_t n = readlink(link.c_str(), path.data(), path.size());
    // readlink adds no terminator and cuts a long path silently. A result that fills all 4096
    // bytes may be cut, so it is dropped like an error.
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
        return {};
    }
    path.resize(static_cast<std::size_t>(n));
    return path;
}

std::string title_of(Display* display, const Atoms& atoms, Window window) {
    if (auto prop = read_property(display, window, atoms.net_wm_name, atoms.utf8_string);
        prop && prop->format == 8) {
        return std::string(reinterpret_cast<const char*>(prop->data.get()), prop->items);
    }
    // WM_NAME may be Latin-1 or compound text; Xlib converts it.
    XTextProperty text{};
    if (XGetWMName(display, window, &text) == 0 || text.value == nullptr) {
        return {};
    }
    XPtr owned_value(text.value);
    char** list = nullptr;
    int count = 0;
    std::string title;
    // A positive result is the number of characters that could not be converted, and the title is
    // still usable; only negative values are errors.
    if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success && list != nullptr) {
        if (count > 0 && list[0] != nullptr) {
            title = list[0];
        }
        XFreeStringList(list);
    }
    return title;
}

}  // namespace

// Opening the connection can throw; the caller then gets an empty record with no_focus left unset
// by this code.
ForegroundWindowInfo read_foreground_window(const char* display_name) noexcept {
    try {
        const X11Display connection(display_name);
        return read_foreground_window(connection);
    } catch (...) {
        return {};
    }
}

ForegroundWindowInfo read_foreground_window(const X11Display& connection) noexcept {
    try {
        Display* display = connection.get();
        const Atoms atoms(display);
        // The window may vanish while we read it; its errors stay here.
        X11ErrorTrap trap(display);

        Window window = None;
        // A window manager says which window is active; some (openbox)
        // leave the last one named after it is gone, and give the focus to
        // a window of their own.
        const auto active =
            read_cardinal(display, connection.root(), atoms.net_active_window, XA_WINDOW);
        // The focus is consulted only if the property is missing. A property that names None or a
        // stale window leads to no_focus instead.
        if (active) {
            window = static_cast<Window>(*active);
            XWindowAttributes attributes{};
            // A window that was destroyed fails the attribute request, and one that is hidden or
            // minimised is not viewable; neither counts as active.
            if (window != None && (XGetWindowAttributes(display, window, &attributes) == 0 ||
                                   trap.sync() != 0 || attributes.map_state != IsViewable)) {
                window = None;
            }
            // A stale window's BadWindow is already dealt with; left in the trap, it would turn
            // the no_focus answer below into an empty record.
            trap.clear();
        } else {
            window = focused_client(display, atoms, connection.root());
        }
        if (trap.sync() != 0) {
            return {};
        }
        if (window == None) {
            ForegroundWindowInfo none;
            none.no_focus = true;
            return none;
        }

        ForegroundWindowInfo info;
        info.title = title_of(display, atoms, window);
        auto pid = read_cardinal(display, window, atoms.net_wm_pid, XA_CARDINAL);
        // The server's own record is the fallback for clients that do not state their process id.
        if (!pid) {
            pid = pid_from_server(display, window);
        }
        if (pid) {
            info.process_path = executable_of(*pid);
        }
        // If the window vanished during the reads, title and path may be incomplete, so both are
        // discarded.
        if (trap.sync() != 0) {
            return {};
        }
        return info;
    } catch (...) {
        return {};
    }
}

}  // namespace tavaro::platform
