#pragma once

#include <chrono>

namespace tavaro::platform {

// Text that the platform itself holds on the system clipboard, so the
// paster can tell when the target application has fetched it and whether
// the user copied something else since. Thread-safe; the text stays on
// offer until another owner takes the clipboard or the object goes away.
class ClipboardOffer {
  public:
    virtual ~ClipboardOffer() = default;

    // Only fetches after this call count (a clipboard manager copies every
    // new owner's text at once, long before the target's paste).
    virtual void start_counting() = 0;
    // Blocks until an application fetched the text after start_counting,
    // at most `timeout`; true when one did. Returns early, false, once
    // the text has been replaced.
    virtual bool wait_fetched(std::chrono::milliseconds timeout) = 0;
    // Whether another owner has taken the clipboard since the offer began.
    virtual bool replaced() = 0;
};

}  // namespace tavaro::platform
