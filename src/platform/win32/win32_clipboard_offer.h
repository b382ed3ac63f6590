#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clipboard_offer.h"

namespace tavaro::platform {

// The clipboard owned by a message-only window of our own with the text in
// delayed rendering: the system asks the window for it (WM_RENDERFORMAT)
// when an application pastes, which is the fetch; WM_DESTROYCLIPBOARD tells
// that someone else emptied it (a new copy). The window lives on a thread
// of its own that pumps its messages.
class Win32ClipboardOffer final : public ClipboardOffer {
  public:
    // Throws std::runtime_error when the clipboard cannot be taken.
    explicit Win32ClipboardOffer(const std::string& text);
    // Renders the text for good if it is still on offer, so it outlives us.
    ~Win32ClipboardOffer() override;
    Win32ClipboardOffer(const Win32ClipboardOffer&) = delete;
    Win32ClipboardOffer& operator=(const Win32ClipboardOffer&) = delete;

    void start_counting() override;
    bool wait_fetched(std::chrono::milliseconds timeout) override;
    bool replaced() override;

  private:
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l);
    void run();
    bool render() const;

    std::wstring text_;
    HWND window_ = nullptr;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    std::string start_error_;
    bool counting_ = false;
    bool fetched_ = false;
    bool replaced_ = false;
    std::thread thread_;
};

}  // namespace tavaro::platform
