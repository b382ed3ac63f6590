#pragma once

namespace tavaro::platform {

// Makes standard input and output carry bytes unchanged. Windows opens them
// in text mode, which turns every "\n" written into "\r\n" and ends input
// at a Ctrl+Z byte; elsewhere they already are binary.
void set_binary_standard_streams() noexcept;

}  // namespace tavaro::platform
