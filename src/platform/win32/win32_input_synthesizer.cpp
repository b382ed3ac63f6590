#include "platform/win32/win32_input_synthesizer.h"

#include <windows.h>

#include <stdexcept>
#include <string>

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
    for (int vk : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LWIN, VK_RWIN}) {
        if ((static_cast<unsigned short>(GetAsyncKeyState(vk)) & 0x8000u) != 0) {
            return true;
        }
    }
    return false;
}

void Win32InputSynthesizer::send_paste_chord() {
    INPUT chord[] = {key_input(VK_CONTROL, false), key_input('V', false), key_input('V', true),
                     key_input(VK_CONTROL, true)};
    const UINT sent = SendInput(4, chord, sizeof(INPUT));
    if (sent != 4) {
        const DWORD error = GetLastError();
        // Never leave Ctrl held in the user's session after a partial chord.
        INPUT release[] = {key_input('V', true), key_input(VK_CONTROL, true)};
        SendInput(2, release, sizeof(INPUT));
        throw std::runtime_error("SendInput sent " + std::to_string(sent) +
                                 " of 4 key events (error " + std::to_string(error) + ")");
    }
}

}  // namespace tavaro::platform
