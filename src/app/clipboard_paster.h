#pragma once

#include <chrono>
#include <string>

#include "pipeline/paster.h"

namespace tavaro {
class UiDispatcher;
}
namespace tavaro::platform {
class Platform;
}

namespace tavaro {

// The real paste: the text goes on the system clipboard (Qt's, on the UI
// thread) and stays there; once no modifier key is held any more, Ctrl+V is
// synthesised into the focused window. Called from a worker, it waits for
// the UI thread without ever blocking it, since the clipboard owner's event
// loop must keep running for the target to fetch the text.
class ClipboardPaster final : public pipeline::Paster {
  public:
    ClipboardPaster(UiDispatcher& dispatcher, platform::Platform& platform);
    ClipboardPaster(const ClipboardPaster&) = delete;
    ClipboardPaster& operator=(const ClipboardPaster&) = delete;

    void paste(const std::string& text) override;
    // Picks the chord for the focused application (terminals differ), and
    // refuses, with the text left on the clipboard, when no window has the
    // focus or the focused one would drop the keys.
    pipeline::PasteTarget paste_to_target(const std::string& text) override;

    // How long a paste waits for the UI thread to take the text, and for the
    // user to let go of modifier keys (a held Shift would turn the chord
    // into Ctrl+Shift+V).
    std::chrono::milliseconds clipboard_timeout{2000};
    std::chrono::milliseconds modifier_wait{1000};

  private:
    void put_on_clipboard(const std::string& text, bool also_primary);

    UiDispatcher& dispatcher_;
    platform::Platform& platform_;
};

}  // namespace tavaro
