#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clipboard_offer.h"
#include "platform/x11/x11_display.h"

namespace tavaro::platform {

// The clipboard (and optionally PRIMARY) owned by a window of our own on a
// connection of its own, served from a thread of its own: each answered
// request for the text is seen, and so is the SelectionClear that another
// owner's copy sends.
class X11ClipboardOffer final : public ClipboardOffer {
  public:
    // Throws std::runtime_error when the display cannot be opened or the
    // selection cannot be taken.
    X11ClipboardOffer(std::string text, bool also_primary);
    ~X11ClipboardOffer() override;
    X11ClipboardOffer(const X11ClipboardOffer&) = delete;
    X11ClipboardOffer& operator=(const X11ClipboardOffer&) = delete;

    void start_counting() override;
    bool wait_fetched(std::chrono::milliseconds timeout) override;
    bool replaced() override;

  private:
    void serve();
    void answer(const XSelectionRequestEvent& request);

    X11Display display_;
    Window window_ = None;
    std::string text_;
    Atom clipboard_ = None;
    Atom primary_ = None;
    Atom targets_ = None;
    Atom utf8_ = None;
    Atom text_atom_ = None;
    Atom text_plain_ = None;
    Atom text_plain_utf8_ = None;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool counting_ = false;
    bool fetched_ = false;
    bool replaced_ = false;
    bool stop_ = false;
    std::thread server_;
};

}  // namespace tavaro::platform
