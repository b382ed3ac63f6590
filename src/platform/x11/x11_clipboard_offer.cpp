/*
 * Takes the X selections for a hidden window and hands out the text whenever another client asks
 * for it. The constructor sets everything up on the calling thread, then serve() alone uses the
 * connection until the destructor has joined its thread. The two sides share only the flags
 * guarded by mutex_, and changed_ wakes a waiter when one turns true. A caller that wants to see a
 * paste calls start_counting() before wait_fetched().
 */
#include "platform/x11/x11_clipboard_offer.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <iterator>
#include <stdexcept>
#include <utility>

#include "platform/x11/x11_error_trap.h"

namespace tavaro::platform {

X11ClipboardOffer::X11ClipboardOffer(std::string text, bool also_primary) : text_(std::move(text)) {
    Display* d = display_.get();
    clipboard_ = XInternAtom(d, "CLIPBOARD", False);
    primary_ = XA_PRIMARY;
    targets_ = XInternAtom(d, "TARGETS", False);
    utf8_ = XInternAtom(d, "UTF8_STRING", False);
    text_atom_ = XInternAtom(d, "TEXT", False);
    text_plain_ = XInternAtom(d, "text/plain", False);
    text_plain_utf8_ = XInternAtom(d, "text/plain;charset=utf-8", False);
    window_ = XCreateSimpleWindow(d, display_.root(), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, clipboard_, window_, CurrentTime);
    if (also_primary) {
        XSetSelectionOwner(d, primary_, window_, CurrentTime);
    }
    // XSetSelectionOwner reports no failure, so ownership is read back. Only the clipboard is
    // checked; losing PRIMARY does not throw. The destructor does not run after a throw here,
    // hence the explicit XDestroyWindow.
    if (XGetSelectionOwner(d, clipboard_) != window_) {
        XDestroyWindow(d, window_);
        throw std::runtime_error("the X server did not give us the clipboard");
    }
    XFlush(d);
    // Started last, because serve() reads the atoms and the window without a lock.
    server_ = std::thread([this] { serve(); });
}

X11ClipboardOffer::~X11ClipboardOffer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // The window and the connection may be touched again only once the thread has ended.
    server_.join();
    XDestroyWindow(display_.get(), window_);
    XFlush(display_.get());
}

// Requests answered before this call do not count as a fetch. replaced_ is kept, since a lost
// clipboard does not come back.
void X11ClipboardOffer::start_counting() {
    std::lock_guard lock(mutex_);
    counting_ = true;
    fetched_ = false;
}

bool X11ClipboardOffer::wait_fetched(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return fetched_ || replaced_; });
    // A replaced clipboard gives false even if the text was fetched as well; so does a timeout.
    return fetched_ && !replaced_;
}

bool X11ClipboardOffer::replaced() {
    std::lock_guard lock(mutex_);
    return replaced_;
}

void X11ClipboardOffer::answer(const XSelectionRequestEvent& request) {
    Display* d = display_.get();
    // The requestor may be gone by now; its BadWindow must not end us.
    X11ErrorTrap trap(d);
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // Clients from before ICCCM 2 ask without a property.
    const Atom property = request.property != None ? request.property : request.target;
    // None tells the requestor that it was refused; it stays for unknown targets and oversized
    // text.
    reply.property = None;
    bool text = false;
    if (request.target == targets_) {
        const Atom offered[] = {targets_,   utf8_,       XA_STRING,
                                text_atom_, text_plain_, text_plain_utf8_};
        XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered),
                        static_cast<int>(std::size(offered)));
        reply.property = property;
    } else if (request.target == utf8_ || request.target == XA_STRING ||
               request.target == text_atom_ || request.target == text_plain_ ||
               request.target == text_plain_utf8_) {
        // A dictation fits one request by far; anything larger is refused
        // rather than sent in increments.
        const long limit = XMaxRequestSize(d) * 4 - 64;
        // XMaxRequestSize counts units of 4 bytes: 65535 units give a limit of 262140 - 64 =
        // 262076 bytes.
        if (static_cast<long>(text_.size()) <= limit) {
            // TEXT lets the owner choose the encoding, so the reply must name the real one.
            const Atom type = request.target == text_atom_ ? utf8_ : request.target;
            XChangeProperty(d, request.requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text_.data()),
                            static_cast<int>(text_.size()));
            reply.property = property;
            text = true;
        }
    }
    // Sent for refusals too, or the requestor would wait for an answer in vain.
    XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    if (trap.sync() != 0) {
        return;
    }
    // A TARGETS query only asks for the formats and is not a fetch.
    if (text) {
        std::lock_guard lock(mutex_);
        if (counting_) {
            fetched_ = true;
            changed_.notify_all();
        }
    }
}

void X11ClipboardOffer::serve() {
    Display* d = display_.get();
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_) {
                return;
            }
        }
        // Events may already sit in Xlib's queue, where poll() cannot see them, so the queue is
        // emptied before each wait.
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == SelectionRequest) {
                answer(event.xselectionrequest);
            } else if (event.type == SelectionClear &&
                       event.xselectionclear.selection == clipboard_) {
                std::lock_guard lock(mutex_);
                replaced_ = true;
                changed_.notify_all();
            }
        }
        // Short, so the destructor's stop is seen soon.
        poll(&fd, 1, 50);
    }
}

}  // namespace tavaro::platform
