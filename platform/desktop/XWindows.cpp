#include "platform/desktop/XWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Xlib reports protocol errors through a process-wide handler. A window can vanish between two
// requests (that is what we wait for), so errors are swallowed while we talk to the server.
int IgnoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

class Connection {
public:
    Connection() : FDisplay(XOpenDisplay(nullptr))
    {
        if (FDisplay)
            FPreviousHandler = XSetErrorHandler(IgnoreErrors);
    }
    ~Connection()
    {
        if (FDisplay) {
            XSync(FDisplay, False);
            XSetErrorHandler(FPreviousHandler);
            XCloseDisplay(FDisplay);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* get() const { return FDisplay; }
    Atom atom(const char* name) const { return XInternAtom(FDisplay, name, False); }

private:
    Display* FDisplay;
    XErrorHandler FPreviousHandler = nullptr;
};

// A property as raw items; nothing when the window lacks it or has gone.
struct Property {
    Atom type = None;
    int format = 0;
    std::vector<unsigned char> bytes;
    unsigned long items = 0;
};

std::optional<Property> GetProperty(const Connection& x, Window w, Atom name)
{
    Property prop;
    long offset = 0;
    for (;;) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // Read in pieces of 64 KiB (the length counts 32-bit units).
        if (XGetWindowProperty(x.get(), w, name, offset, 16384, False, AnyPropertyType, &type,
                               &format, &items, &after, &data) != Success)
            return std::nullopt;
        if (type == None) {
            if (data)
                XFree(data);
            return std::nullopt;
        }
        // Xlib hands 32-bit items back as longs.
        const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        if (data) {
            prop.bytes.insert(prop.bytes.end(), data, data + items * unit);
            XFree(data);
        }
        prop.type = type;
        prop.format = format;
        prop.items += items;
        if (after == 0)
            return prop;
        offset += static_cast<long>(items * static_cast<unsigned long>(format) / 32);
    }
}

std::vector<Window> WindowList(const Property& prop)
{
    std::vector<Window> windows;
    if (prop.format != 32)
        return windows;
    const long* items = reinterpret_cast<const long*>(prop.bytes.data());
    for (unsigned long i = 0; i < prop.items; ++i)
        windows.push_back(static_cast<Window>(items[i]));
    return windows;
}

std::string Latin1ToUtf8(const std::vector<unsigned char>& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The title: _NET_WM_NAME (UTF-8), else WM_NAME in whatever encoding it carries.
std::optional<std::string> WindowTitle(const Connection& x, Window w)
{
    if (auto name = GetProperty(x, w, x.atom("_NET_WM_NAME")); name && name->format == 8)
        return std::string(name->bytes.begin(), name->bytes.end());
    auto name = GetProperty(x, w, XA_WM_NAME);
    if (!name || name->format != 8)
        return std::nullopt;
    if (name->type == XA_STRING)
        return Latin1ToUtf8(name->bytes);
    if (name->type == x.atom("UTF8_STRING"))
        return std::string(name->bytes.begin(), name->bytes.end());
    // Compound text and other encodings: let Xlib convert.
    XTextProperty text;
    text.value = name->bytes.data();
    text.encoding = name->type;
    text.format = 8;
    text.nitems = name->items;
    char** list = nullptr;
    int count = 0;
    std::optional<std::string> title;
    if (Xutf8TextPropertyToTextList(x.get(), &text, &list, &count) >= Success && list) {
        if (count > 0 && list[0])
            title = list[0];
        XFreeStringList(list);
    }
    return title;
}

bool HasWmState(const Connection& x, Window w)
{
    return GetProperty(x, w, x.atom("WM_STATE")).has_value();
}

// Below a frame of the window manager, the client is the descendant that carries WM_STATE.
std::optional<Window> ClientBelow(const Connection& x, Window w, int depth)
{
    if (HasWmState(x, w))
        return w;
    if (depth == 0)
        return std::nullopt;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x.get(), w, &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i)
        found = ClientBelow(x, children[i], depth - 1);
    if (children)
        XFree(children);
    return found;
}

// Top-level client windows: the window manager's list first, when there is one, then every
// child of the root (each replaced by its client when a frame wraps it) that the list lacks. A
// manager lists only the windows it manages, so a window that is not mapped (hidden, or never
// shown) is found only among the root's children.
std::vector<Window> TopLevelClients(const Connection& x)
{
    const Window root = DefaultRootWindow(x.get());
    std::vector<Window> clients;
    if (auto list = GetProperty(x, root, x.atom("_NET_CLIENT_LIST")))
        clients = WindowList(*list);
    const std::size_t listed = clients.size();
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x.get(), root, &rootReturn, &parent, &children, &count))
        return clients;
    for (unsigned int i = 0; i < count; ++i) {
        const Window client = ClientBelow(x, children[i], 3).value_or(children[i]);
        if (std::find(clients.begin(), clients.begin() + static_cast<std::ptrdiff_t>(listed),
                      client) == clients.begin() + static_cast<std::ptrdiff_t>(listed))
            clients.push_back(client);
    }
    if (children)
        XFree(children);
    return clients;
}

bool TakesDeleteWindow(const Connection& x, Window w, Atom deleteWindow)
{
    Atom* protocols = nullptr;
    int count = 0;
    if (!XGetWMProtocols(x.get(), w, &protocols, &count))
        return false;
    bool takes = false;
    for (int i = 0; i < count; ++i)
        takes = takes || protocols[i] == deleteWindow;
    if (protocols)
        XFree(protocols);
    return takes;
}

void AskToClose(const Connection& x, Window w)
{
    const Atom deleteWindow = x.atom("WM_DELETE_WINDOW");
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.format = 32;
    if (TakesDeleteWindow(x, w, deleteWindow)) {
        event.xclient.window = w;
        event.xclient.message_type = x.atom("WM_PROTOCOLS");
        event.xclient.data.l[0] = static_cast<long>(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x.get(), w, False, NoEventMask, &event);
    } else {
        // Ask the window manager instead; 2 says the request comes from a tool, not the app.
        event.xclient.window = w;
        event.xclient.message_type = x.atom("_NET_CLOSE_WINDOW");
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = 2;
        XSendEvent(x.get(), DefaultRootWindow(x.get()), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    XFlush(x.get());
}

// Gone: destroyed, or unmapped after having been shown (a program that hides its window on a
// close request has handled it).
bool IsGone(const Connection& x, Window w, bool wasViewable)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x.get(), w, &attributes))
        return true;
    return wasViewable && attributes.map_state == IsUnmapped;
}

std::optional<Window> FindClient(const Connection& x, const std::string& title)
{
    for (Window w : TopLevelClients(x)) {
        if (WindowTitle(x, w) == title)
            return w;
    }
    return std::nullopt;
}

}  // namespace

bool FindWindowByTitle(const std::string& title)
{
    Connection x;
    return x.get() && FindClient(x, title).has_value();
}

bool CloseWindowByTitle(const std::string& title, int timeoutMs)
{
    Connection x;
    if (!x.get())
        return false;
    const std::optional<Window> target = FindClient(x, title);
    if (!target)
        return false;
    XWindowAttributes attributes;
    const bool wasViewable =
        XGetWindowAttributes(x.get(), *target, &attributes) && attributes.map_state == IsViewable;
    AskToClose(x, *target);
    // X11 has no synchronous send: watch the window until it goes, or give up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!IsGone(x, *target, wasViewable) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
}
