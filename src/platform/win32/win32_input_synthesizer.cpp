/*
 * Sends paste shortcuts as synthetic key events and tells whether a modifier is held. A chord goes
 * out as one batch, presses in order and releases in reverse; if only part is accepted, the
 * releases are sent again before an exception reports it. Sending does not check for held
 * modifiers, so a caller must do that first if they matter.
 */
#include "platform/win32/win32_input_synthesizer.h"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tavaro::platform {
namespace {

INPUT key_input(WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

}  // namespace

bool Win32InputSynthesizer::any_modifier_down() {
    // Shift, Ctrl and Alt have codes that cover both sides; the Windows key has none, so left and
    // right are listed.
    for (int vk : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LWIN, VK_RWIN}) {
        if ((static_cast<unsigned short>(GetAsyncKeyState(vk)) & 0x8000u) != 0) {
            return true;
        }
    }
    return false;
}

void Win32InputSynthesizer::send_paste_chord() {
    send_chord(PasteChord::ctrl_v);
}

void Win32InputSynthesizer::send_chord(PasteChord chord) {
    std::vector<WORD> keys;
    switch (chord) {
        case PasteChord::ctrl_v:
            keys = {VK_CONTROL, 'V'};
            break;
        case PasteChord::ctrl_shift_v:
            keys = {VK_CONTROL, VK_SHIFT, 'V'};
            break;
        case PasteChord::shift_insert:
            keys = {VK_SHIFT, VK_INSERT};
            break;
    }
    std::vector<INPUT> inputs;
    for (const WORD vk : keys) {
        inputs.push_back(key_input(vk, false));
    }
    // For ctrl_shift_v this makes six events: Ctrl, Shift and V down, then V, Shift and Ctrl up.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        inputs.push_back(key_input(*it, true));
    }
    const auto count = static_cast<UINT>(inputs.size());
    // A single call keeps other input from slipping in between the events.
    const UINT sent = SendInput(count, inputs.data(), sizeof(INPUT));
    if (sent != count) {
        // Saved before the second SendInput can replace it.
        const DWORD error = GetLastError();
        // Never leave a modifier held in the user's session after a partial chord.
        std::vector<INPUT> release;
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            release.push_back(key_input(*it, true));
        }
        SendInput(static_cast<UINT>(release.size()), release.data(), sizeof(INPUT));
        throw std::runtime_error("SendInput sent " + std::to_string(sent) + " of " +
                                 std::to_string(count) + " key events (error " +
                                 std::to_string(error) + ")");
    }
}

}  // namespace tavaro::platform
