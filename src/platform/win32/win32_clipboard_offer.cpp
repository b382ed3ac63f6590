/*
 * Offers text on the Windows clipboard but renders it only when it is asked for. The constructor
 * starts a thread that creates a message-only window, takes the clipboard and pumps messages, and
 * it blocks until that thread reports success or failure. From then on the window procedure
 * records fetches and replacement in flags guarded by a mutex, which callers query or wait on from
 * other threads. The destructor asks the window to close and joins the thread.
 */
#include "platform/win32/win32_clipboard_offer.h"

#include <cstring>
#include <stdexcept>

namespace tavaro::platform {
namespace {

constexpr wchar_t kClassName[] = L"TavaroClipboardOffer";

// The first call measures and the second fills. The length is passed explicitly, so no terminator
// is counted: the two bytes of "é" give one unit. Empty text returns early because
// MultiByteToWideChar treats a length of 0 as an error.
std::wstring utf8_to_utf16(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

}  // namespace

// The text is converted before the thread starts and never changes afterwards, so render() reads
// it without the lock.
Win32ClipboardOffer::Win32ClipboardOffer(const std::string& text) : text_(utf8_to_utf16(text)) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
    // The destructor does not run when a constructor throws, and destroying a joinable std::thread
    // ends the program, so the thread is joined here.
    if (!start_error_.empty()) {
        lock.unlock();
        thread_.join();
        throw std::runtime_error(start_error_);
    }
}

Win32ClipboardOffer::~Win32ClipboardOffer() {
    // Only the thread that created a window can destroy it, hence a posted message. DefWindowProcW
    // answers WM_CLOSE with DestroyWindow, whose WM_DESTROY ends the message loop.
    PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
}

// Forgets earlier fetches; those before the first call are not recorded at all.
void Win32ClipboardOffer::start_counting() {
    std::lock_guard lock(mutex_);
    counting_ = true;
    fetched_ = false;
}

// Either event ends the wait early, but replacement wins: text that was fetched and then replaced
// gives false, as does a timeout.
bool Win32ClipboardOffer::wait_fetched(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return fetched_ || replaced_; });
    return fetched_ && !replaced_;
}

bool Win32ClipboardOffer::replaced() {
    std::lock_guard lock(mutex_);
    return replaced_;
}

// Hands the text to the clipboard, which the system has opened for us.
bool Win32ClipboardOffer::render() const {
    // The terminator is part of the data: "abc" takes (3 + 1) * 2 = 8 bytes.
    const std::size_t bytes = (text_.size() + 1) * sizeof(wchar_t);
    // SetClipboardData needs movable memory and takes ownership only when it succeeds, so each
    // failure path frees the block.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (memory == nullptr) {
        return false;
    }
    void* p = GlobalLock(memory);
    if (p == nullptr) {
        GlobalFree(memory);
        return false;
    }
    std::memcpy(p, text_.c_str(), bytes);
    GlobalUnlock(memory);
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
        GlobalFree(memory);
        return false;
    }
    return true;  // the clipboard owns the memory now
}

LRESULT CALLBACK Win32ClipboardOffer::window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    // Null for messages sent while CreateWindowExW is still running, before run() stores the
    // pointer.
    auto* self = reinterpret_cast<Win32ClipboardOffer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_RENDERFORMAT:
            // Once render() succeeds, the clipboard holds the data and serves later pastes without
            // asking again.
            if (self != nullptr && w == CF_UNICODETEXT && self->render()) {
                std::lock_guard lock(self->mutex_);
                if (self->counting_) {
                    self->fetched_ = true;
                    self->changed_.notify_all();
                }
            }
            return 0;
        case WM_RENDERALLFORMATS:
            // Going away while still the owner: the text stays on the
            // clipboard, rendered now.
            if (self != nullptr && OpenClipboard(window)) {
                // Another program may have taken the clipboard before it was opened here.
                if (GetClipboardOwner() == window) {
                    self->render();
                }
                CloseClipboard();
            }
            return 0;
        case WM_DESTROYCLIPBOARD:
            if (self != nullptr) {
                std::lock_guard lock(self->mutex_);
                self->replaced_ = true;
                self->changed_.notify_all();
            }
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, w, l);
    }
}

void Win32ClipboardOffer::run() {
    const auto fail = [this](const std::string& why) {
        std::lock_guard lock(mutex_);
        start_error_ = why + " (error " + std::to_string(GetLastError()) + ")";
        started_ = true;
        changed_.notify_all();
    };
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &Win32ClipboardOffer::window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kClassName;
    // A second offer finds the class registered already.
    if (RegisterClassW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        fail("RegisterClassW failed");
        return;
    }
    window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                              nullptr);
    if (window_ == nullptr) {
        fail("CreateWindowExW failed");
        return;
    }
    // Must precede taking the clipboard, so that its messages find the object.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Another application may hold the clipboard open for a moment.
    bool open = false;
    // Up to 20 tries with 10 ms pauses, so about 200 ms in all.
    for (int attempt = 0; attempt < 20 && !open; ++attempt) {
        open = OpenClipboard(window_) != 0;
        if (!open) {
            Sleep(10);
        }
    }
    if (!open) {
        fail("the clipboard is held open by another application");
        DestroyWindow(window_);
        return;
    }
    // Makes this window the clipboard owner, which delayed rendering depends on.
    EmptyClipboard();
    // Null data: the text is rendered when an application asks for it.
    SetClipboardData(CF_UNICODETEXT, nullptr);
    CloseClipboard();
    {
        // Our own EmptyClipboard sent WM_DESTROYCLIPBOARD to the last owner,
        // which may have been an earlier offer, never this one.
        std::lock_guard lock(mutex_);
        replaced_ = false;
        started_ = true;
        changed_.notify_all();
    }
    MSG msg;
    // WM_QUIT returns 0 and an error returns -1; both end the thread.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        DispatchMessageW(&msg);
    }
}

}  // namespace tavaro::platform
