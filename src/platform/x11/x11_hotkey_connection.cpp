/*
 * Registers global hotkeys as passive key grabs on the root window and reports their ids as the
 * keys are pressed. register_hotkey() records a grab in grabs_ once the server has accepted it,
 * and wait_for_hotkey() feeds incoming events to handle_event(), which looks them up there. down_
 * holds the keycodes currently pressed, to tell a first press from a repeat.
 */
#include "platform/x11/x11_hotkey_connection.h"

#include <X11/XKBlib.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/x11/x11_error_trap.h"
#include "platform/x11/x11_keymap.h"

namespace tavaro::platform {
namespace {

// Caps Lock and Num Lock are left out, so their state does not affect matching.
constexpr unsigned kRelevantModifiers = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

}  // namespace

X11HotkeyConnection::X11HotkeyConnection() {
    // Without it a held key would look like a stream of press/release pairs
    // and MOD_NOREPEAT could not be honoured. Servers without XKB simply keep
    // their repeats; nothing else depends on it.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_.get(), True, &supported);
}

X11HotkeyConnection::~X11HotkeyConnection() {
    try {
        X11ErrorTrap trap(display_.get());
        for (const auto& [id, grab] : grabs_) {
            ungrab(grab);
        }
    } catch (...) {
        // Closing the connection releases the grabs anyway.
    }
}

// X matches a grab's modifiers exactly, so each hotkey is grabbed once per lock state. With Num
// Lock on Mod2 that is 0, 2, 16 and 18; if num were 0, the set would shrink to two entries.
std::set<unsigned> X11HotkeyConnection::lock_variants() const {
    const unsigned num = num_lock_mask(display_.get());
    return {0u, static_cast<unsigned>(LockMask), num, num | LockMask};
}

// Makes no error trap itself: its callers already hold one, and traps must not nest.
void X11HotkeyConnection::ungrab(const Grab& grab) {
    for (unsigned locks : lock_variants()) {
        XUngrabKey(display_.get(), grab.keycode, grab.modifiers | locks, display_.root());
    }
}

bool X11HotkeyConnection::register_hotkey(int id, unsigned modifier_flags, unsigned vk) {
    // An id is replaced, not doubled, and if the new registration fails the old hotkey is gone
    // too. This must come before the trap below, since unregister_hotkey() creates its own.
    unregister_hotkey(id);
    const auto keycodes = keycodes_for_vk(display_.get(), vk);
    if (keycodes.empty()) {
        return false;
    }
    const Grab grab{keycodes.front(), x_modifiers_for_mod_flags(modifier_flags),
                    (modifier_flags & kWinModNorepeat) != 0};
    // A second registration of one combination fails on Windows; X would
    // accept it from the same client.
    for (const auto& [other_id, other] : grabs_) {
        if (other.keycode == grab.keycode && other.modifiers == grab.modifiers) {
            return false;
        }
    }

    X11ErrorTrap trap(display_.get());
    for (unsigned locks : lock_variants()) {
        XGrabKey(display_.get(), grab.keycode, grab.modifiers | locks, display_.root(), False,
                 GrabModeAsync, GrabModeAsync);
    }
    // XGrabKey does not wait for the server, so a refusal shows only after this sync.
    if (trap.sync() != 0) {
        // BadAccess: another client holds at least one variant. Some of ours
        // may have succeeded; none may stay behind.
        ungrab(grab);
        trap.clear();
        return false;
    }
    grabs_[id] = grab;
    return true;
}

void X11HotkeyConnection::unregister_hotkey(int id) {
    const auto it = grabs_.find(id);
    if (it == grabs_.end()) {
        return;
    }
    {
        X11ErrorTrap trap(display_.get());
        ungrab(it->second);
    }
    // Otherwise a key still marked as down would make the first press of a later no-repeat hotkey
    // look like a repeat.
    down_.erase(it->second.keycode);
    grabs_.erase(it);
}

std::optional<int> X11HotkeyConnection::handle_event(XEvent& event) {
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        return std::nullopt;
    }
    if (event.type == KeyRelease) {
        down_.erase(static_cast<KeyCode>(event.xkey.keycode));
        return std::nullopt;
    }
    if (event.type != KeyPress) {
        return std::nullopt;
    }
    const auto keycode = static_cast<KeyCode>(event.xkey.keycode);
    // Ctrl with Num Lock on arrives as 4 + 16 = 20 and is masked to 4, which equals the stored
    // modifiers.
    const unsigned modifiers = event.xkey.state & kRelevantModifiers;
    // insert() fails if the key is already down. With detectable auto-repeat no release comes
    // between repeats, so a held key stays in the set.
    const bool repeat = !down_.insert(keycode).second;
    for (const auto& [id, grab] : grabs_) {
        if (grab.keycode == keycode && grab.modifiers == modifiers) {
            if (repeat && grab.no_repeat) {
                return std::nullopt;
            }
            return id;
        }
    }
    return std::nullopt;
}

std::optional<int> X11HotkeyConnection::wait_for_hotkey(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    // A fixed deadline, so that events which are no hotkey do not extend the wait.
    const auto deadline = Clock::now() + timeout;
    Display* display = display_.get();
    for (;;) {
        // Queued events are handled before the time is checked, so a timeout of 0 still picks up a
        // waiting hotkey. Events after the one returned stay queued for the next call.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (auto id = handle_event(event)) {
                return id;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left.count()));
        // A signal only interrupts the wait; the loop goes on with the time left.
        if (ready < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("waiting on the X connection failed: ") +
                                     std::strerror(errno));
        }
        // A closed connection would make poll() return at once each time.
        if (ready > 0 && (fd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            throw std::runtime_error("the X connection was closed");
        }
    }
}

}  // namespace tavaro::platform
