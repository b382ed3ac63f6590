#include "platform/win32/win32_key_state_reader.h"

#include <windows.h>

namespace tavaro::platform {

bool Win32KeyStateReader::is_key_down(unsigned vk) {
    if (vk == 0 || vk > 0xFE) {
        return false;
    }
    // The high bit says the key is down now.
    return (static_cast<unsigned short>(GetAsyncKeyState(static_cast<int>(vk))) & 0x8000u) != 0;
}

}  // namespace tavaro::platform
