#pragma once

#include "platform/input.h"
#include "platform/x11/x11_display.h"

namespace tavaro::platform {

// Synthetic keys through the XTEST extension, on a connection of its own.
class X11InputSynthesizer final : public InputSynthesizer {
  public:
    // Throws std::runtime_error when the display cannot be opened or the
    // server lacks XTEST.
    X11InputSynthesizer();
    X11InputSynthesizer(const X11InputSynthesizer&) = delete;
    X11InputSynthesizer& operator=(const X11InputSynthesizer&) = delete;

    bool any_modifier_down() override;
    void send_paste_chord() override;
    void send_chord(PasteChord chord) override;

  private:
    X11Display display_;
};

}  // namespace tavaro::platform
