#pragma once

#include "platform/input.h"
#include "platform/x11/x11_display.h"

namespace tavaro::platform {

// Physical key state through XQueryKeymap, which also sees keys that another
// client has grabbed.
class X11KeyStateReader final : public KeyStateReader {
  public:
    // Throws std::runtime_error when the display cannot be opened.
    X11KeyStateReader() = default;
    X11KeyStateReader(const X11KeyStateReader&) = delete;
    X11KeyStateReader& operator=(const X11KeyStateReader&) = delete;

    bool is_key_down(unsigned vk) override;

  private:
    X11Display display_;
};

}  // namespace tavaro::platform
