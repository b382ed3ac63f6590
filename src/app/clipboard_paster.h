#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/worker_pool.h"
#include "pipeline/paster.h"

namespace tavaro {
class UiDispatcher;
}
namespace tavaro::platform {
class ClipboardOffer;
class Platform;
}  // namespace tavaro::platform

namespace tavaro {

// What the clipboard held before a paste, format by format.
struct ClipboardContent;

// The real paste: the text goes on the system clipboard (Qt's, on the UI
// thread) and stays there; once no modifier key is held any more, Ctrl+V is
// synthesised into the focused window. Called from a worker, it waits for
// the UI thread without ever blocking it, since the clipboard owner's event
// loop must keep running for the target to fetch the text.
class ClipboardPaster final : public pipeline::Paster {
  public:
    ClipboardPaster(UiDispatcher& dispatcher, platform::Platform& platform);
    // A restore still waiting for the target's fetch is given up.
    ~ClipboardPaster() override;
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

    // Whether to put the user's earlier clipboard back once the target has
    // fetched the text (the restore setting). [never]
    std::function<bool()> restore_clipboard;
    // How long after the target's fetch the earlier clipboard comes back: a
    // target may fetch once more for the same paste (a second format).
    std::chrono::milliseconds restore_grace{500};
    // How long a restore waits for the target's fetch; after that the text
    // stays on the clipboard.
    std::chrono::milliseconds fetch_wait{30'000};

  private:
    void put_on_clipboard(const std::string& text, bool also_primary);
    // Takes the clipboard through the platform's own owner and restores the
    // earlier content once the text has been fetched. False where the
    // platform has no such owner.
    bool offer_with_restore(const std::string& text, bool also_primary);
    void restore_after_fetch(std::shared_ptr<platform::ClipboardOffer> offer,
                             std::shared_ptr<const ClipboardContent> earlier);

    UiDispatcher& dispatcher_;
    platform::Platform& platform_;
    // The latest offer: it serves the text until another owner takes the
    // clipboard or the next paste replaces it.
    std::mutex offer_mutex_;
    std::shared_ptr<platform::ClipboardOffer> offer_;
    std::shared_ptr<platform::ClipboardOffer> counting_;
    // How often a restore waiting for the fetch looks whether the paster is
    // closing.
    static constexpr std::chrono::milliseconds kCloseCheck{100};
    std::mutex closing_mutex_;
    std::condition_variable closing_wake_;
    std::atomic<bool> closing_{false};
    // Last: its jobs use the members above until it has joined them.
    WorkerPool restorer_{"Restoring the clipboard failed", 1};
};

}  // namespace tavaro
