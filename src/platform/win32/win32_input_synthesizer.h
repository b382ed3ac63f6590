#pragma once

#include "platform/input.h"

namespace tavaro::platform {

// SendInput into whichever window has the keyboard focus.
class Win32InputSynthesizer final : public InputSynthesizer {
  public:
    bool any_modifier_down() override;
    void send_paste_chord() override;
    void send_chord(PasteChord chord) override;
};

}  // namespace tavaro::platform
