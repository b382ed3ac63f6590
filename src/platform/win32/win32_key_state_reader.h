#pragma once

#include "platform/input.h"

namespace tavaro::platform {

// GetAsyncKeyState: the physical state of a key right now.
class Win32KeyStateReader final : public KeyStateReader {
  public:
    bool is_key_down(unsigned vk) override;
};

}  // namespace tavaro::platform
