// The Win32 backend under Wine. Keys come from SendInput in this process,
// the one input source Wine delivers without a focused X window; the paste
// target is an Edit control of our own.
#include <windows.h>
// After windows.h, which it needs.
#include <shellscalingapi.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace tavaro::platform {
namespace {

// These follow RegisterHotKey: the first two are its modifier flags and can be combined with |,
// and 120 is VK_F9, the key that tap(VK_F9) sends.
constexpr unsigned kNoRepeat = 0x4000;
constexpr unsigned kControl = 0x0002;
constexpr unsigned kF9Code = 120;

void send_key(WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    // SendInput returns how many events it inserted. A failed ASSERT leaves only this helper, so
    // the calling test runs on with the failure recorded.
    ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
}

void tap(WORD vk) {
    send_key(vk, false);
    send_key(vk, true);
}

// Runs for the whole duration, even when the queue is empty. The Edit control lives on the test's
// thread and handles its input only while this loop dispatches messages; the short sleep keeps the
// wait from spinning.
void pump_messages(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::wstring window_text(HWND window) {
    // Holds 255 characters and the terminator; a longer text is cut, so the compared texts must
    // stay below that.
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

class Win32Platform : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so each one starts with a platform object of
    // its own.
    std::unique_ptr<Platform> platform_ = create_platform();
};

TEST_F(Win32Platform, hotkey_fires_for_its_combination_only) {
    auto connection = platform_->open_hotkey_connection();
    ASSERT_TRUE(connection->register_hotkey(1, kNoRepeat, kF9Code));
    tap(VK_F9);
    EXPECT_EQ(connection->wait_for_hotkey(std::chrono::seconds(5)), std::optional<int>(1));

    send_key(VK_CONTROL, false);
    tap(VK_F9);
    send_key(VK_CONTROL, true);
    // Proving that nothing fires costs the full timeout, hence 300 ms here against the 5 s upper
    // bound where a press is expected.
    EXPECT_EQ(connection->wait_for_hotkey(std::chrono::milliseconds(300)), std::nullopt);

    // Re-registering the id moves it to the new combination.
    ASSERT_TRUE(connection->register_hotkey(1, kNoRepeat | kControl, 'A'));
    tap(VK_F9);
    EXPECT_EQ(connection->wait_for_hotkey(std::chrono::milliseconds(300)), std::nullopt);
    send_key(VK_CONTROL, false);
    tap('A');
    // Control goes up before the wait: the press made while it was down must still be delivered
    // afterwards.
    send_key(VK_CONTROL, true);
    EXPECT_EQ(connection->wait_for_hotkey(std::chrono::seconds(5)), std::optional<int>(1));
    connection->unregister_hotkey(1);
}

TEST_F(Win32Platform, combination_held_elsewhere_cannot_be_registered) {
    auto connection = platform_->open_hotkey_connection();
    ASSERT_TRUE(connection->register_hotkey(1, kNoRepeat, kF9Code));
    // Starts as the wrong answer, so the false checked below must have come from the thread. By
    // the second round it is false, and there only a successful registration turns it true.
    bool other_registered = true;
    std::thread other([&] {
        auto second = create_platform()->open_hotkey_connection();
        other_registered = second->register_hotkey(1, kNoRepeat, kF9Code);
    });
    // The join comes before the flag is read, which keeps the two threads from touching it at
    // once.
    other.join();
    EXPECT_FALSE(other_registered);
    // Gives the combination up while the first connection stays open: unregistering alone must
    // free it for others.
    connection->unregister_hotkey(1);
    std::thread again([&] {
        auto second = create_platform()->open_hotkey_connection();
        other_registered = second->register_hotkey(1, kNoRepeat, kF9Code);
    });
    again.join();
    EXPECT_TRUE(other_registered);
}

TEST_F(Win32Platform, key_state_and_modifiers_follow_synthesised_keys) {
    auto keys = platform_->open_key_state_reader();
    auto input = platform_->open_input_synthesizer();
    EXPECT_FALSE(keys->is_key_down(VK_SHIFT));
    EXPECT_FALSE(input->any_modifier_down());
    // The left key must show up under its own code and under the generic VK_SHIFT, and its release
    // must clear both.
    send_key(VK_LSHIFT, false);
    EXPECT_TRUE(keys->is_key_down(VK_SHIFT));
    EXPECT_TRUE(keys->is_key_down(VK_LSHIFT));
    EXPECT_TRUE(input->any_modifier_down());
    send_key(VK_LSHIFT, true);
    EXPECT_FALSE(keys->is_key_down(VK_SHIFT));
    EXPECT_FALSE(input->any_modifier_down());
    // Neither 0 nor 0x1000 is a virtual-key code, which run from 1 to 254; such a query has to
    // answer "not down".
    EXPECT_FALSE(keys->is_key_down(0));
    EXPECT_FALSE(keys->is_key_down(0x1000));
}

TEST_F(Win32Platform, paste_chord_and_foreground_window_with_an_edit_control) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "Wine creates windows only with an X display";
    }
    HWND window =
        CreateWindowExW(0, L"EDIT", L"Tavaro target \u00fc\u2713", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                        10, 10, 400, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    SetForegroundWindow(window);
    SetFocus(window);
    // Lets the window process its activation and focus messages before the platform is asked about
    // it.
    pump_messages(std::chrono::milliseconds(100));

    const auto fg = platform_->foreground_window();
    // The platform reports titles in UTF-8: U+00FC becomes C3 BC and U+2713 becomes E2 9C 93.
    EXPECT_EQ(fg.title, "Tavaro target \xc3\xbc\xe2\x9c\x93");
    // Without any separator the result is npos, and npos + 1 wraps to 0, so the whole path would
    // be compared.
    const auto slash = fg.process_path.find_last_of("\\/");
    EXPECT_EQ(fg.process_path.substr(slash + 1), "tavaro_win32_platform_tests.exe")
        << fg.process_path;
    // A window at our own integrity level takes synthetic keys.
    EXPECT_FALSE(fg.input_blocked);
    EXPECT_FALSE(fg.no_focus);

    // The Edit control's title is its text; the paste replaces nothing but adds.
    SetWindowTextW(window, L"");
    const std::wstring text = L"\u0928\u092e\u0938\u094d\u0924\u0947 from Tavaro ";
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // SetClipboardData wants movable memory, and CF_UNICODETEXT ends at a null character, hence
    // the one extra wchar_t.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    ASSERT_NE(memory, nullptr);
    std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    // On success the system owns the memory, so it is not freed here.
    ASSERT_NE(SetClipboardData(CF_UNICODETEXT, memory), nullptr);
    CloseClipboard();

    platform_->open_input_synthesizer()->send_paste_chord();
    // The chord's keystrokes are handled by this thread; the text arrives only once they have been
    // dispatched to the Edit control.
    pump_messages(std::chrono::milliseconds(300));
    EXPECT_EQ(window_text(window), text);
    DestroyWindow(window);
}

TEST_F(Win32Platform, microphone_consent_denies_only_on_deny) {
    const wchar_t* key =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\micr"
        L"ophone";
    // Starts without the key, whatever an earlier run left: a missing consent entry must not count
    // as a denial.
    RegDeleteTreeW(HKEY_CURRENT_USER, key);
    EXPECT_FALSE(platform_->microphone_access_denied());
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                              nullptr),
              ERROR_SUCCESS);
    // The comparison is exact and case-sensitive: "Deny" alone denies, while "deny", an empty
    // value and "Allow" leave access open.
    for (const auto& [value, denied] : {std::pair{std::wstring(L"Deny"), true},
                                        {L"Allow", false},
                                        {L"", false},
                                        {L"deny", false}}) {
        ASSERT_EQ(
            RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
        EXPECT_EQ(platform_->microphone_access_denied(), denied);
    }
    RegCloseKey(handle);
    RegDeleteTreeW(HKEY_CURRENT_USER, key);
}

TEST_F(Win32Platform, the_process_is_dpi_aware_once_declared) {
    platform_->set_process_dpi_aware();
    // Starts at the value the test rejects, so the call below has to write something else for the
    // test to pass.
    PROCESS_DPI_AWARENESS awareness = PROCESS_DPI_UNAWARE;
    ASSERT_EQ(GetProcessDpiAwareness(nullptr, &awareness), S_OK);
    // Windows starts a program without a manifest unaware and takes the
    // declaration (system-aware); Wine 8 makes every process per-monitor
    // aware from the start and refuses changes. Either way the system must
    // not stretch a bitmap of the pill.
    EXPECT_NE(awareness, PROCESS_DPI_UNAWARE);
}

TEST_F(Win32Platform, protected_tokens_round_trip_and_hide_the_secret) {
    TokenProtector& tokens = platform_->token_protector();
    // Ends in the three UTF-8 bytes of one non-ASCII character, so bytes above 0x7F have to
    // survive the round trip as well.
    const std::string secret = "eyJhbGciOi.secret-\xe0\xa4\xa8";
    const std::string stored = tokens.protect(secret);
    EXPECT_EQ(stored.find("secret"), std::string::npos);
    EXPECT_EQ(stored.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos)
        << stored;
    EXPECT_EQ(tokens.unprotect(stored), secret);
    EXPECT_EQ(tokens.unprotect(tokens.protect("")), "");
    // The next start has a fresh protector; the key is the user's, not ours.
    EXPECT_EQ(create_platform()->token_protector().unprotect(stored), secret);
}

// Base64 of a DPAPI blob made with `entropy`, which our protector never
// passes: as good as another user's key for telling whose value it is.
std::string protected_with_entropy(std::string_view clear, std::string_view entropy) {
    // DATA_BLOB has no const variant; the casts only satisfy its type, as CryptProtectData reads
    // its inputs without changing them.
    DATA_BLOB in{static_cast<DWORD>(clear.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(clear.data()))};
    DATA_BLOB extra{static_cast<DWORD>(entropy.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, &extra, nullptr, nullptr, 0, &out)) {
        // An empty result stands for failure, which the caller checks before using the value.
        return {};
    }
    DWORD chars = 0;
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    // With no buffer this call only reports the size, terminator included. The second call sets
    // chars to the length without the terminator, and the resize below drops that extra character.
    CryptBinaryToStringA(out.pbData, out.cbData, flags, nullptr, &chars);
    std::string text(chars, '\0');
    CryptBinaryToStringA(out.pbData, out.cbData, flags, text.data(), &chars);
    // CryptProtectData allocates the output, and the caller has to release it with LocalFree.
    LocalFree(out.pbData);
    text.resize(chars);
    return text;
}

TEST_F(Win32Platform, foreign_and_damaged_tokens_are_refused) {
    TokenProtector& tokens = platform_->token_protector();
    const std::string theirs = protected_with_entropy("their-token", "another key");
    ASSERT_FALSE(theirs.empty());
    // Wine ignores changes to the blob's header; a change at its end, in the
    // signature, is caught everywhere. Not the last Base64 digit: before
    // "=" padding some of its bits are not data.
    std::string tampered = tokens.protect("my-token");
    const std::size_t at = tampered.find_last_not_of('=') - 1;
    tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
    // 40 is a multiple of four, so the cut value still decodes, to 30 bytes; the refusal has to
    // come from the incomplete blob and not from Base64.
    const std::string truncated = tokens.protect("my-token").substr(0, 40);

    for (const std::string& value :
         {theirs, tampered, truncated, std::string("plain-old-token"), std::string("VFZQMQ=="),
          std::string("!!not base64!!"), std::string()}) {
        EXPECT_EQ(tokens.unprotect(value), std::nullopt) << value;
    }
}

}  // namespace
}  // namespace tavaro::platform

namespace tavaro::platform {
namespace {

// Returns an empty string when the clipboard cannot be opened as well as when it holds no text.
std::wstring clipboard_text() {
    std::wstring text;
    if (!OpenClipboard(nullptr)) {
        return text;
    }
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
            // Copies the text while the memory is locked, since the pointer is valid only until
            // GlobalUnlock. The handle stays the clipboard's and is not freed.
            text = p;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

void copy_text(const std::wstring& text) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Takes the clipboard away from its previous owner, which is how a live offer can learn that
    // it was replaced.
    EmptyClipboard();
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    ASSERT_NE(memory, nullptr);
    std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    ASSERT_NE(SetClipboardData(CF_UNICODETEXT, memory), nullptr);
    CloseClipboard();
}

}  // namespace

TEST_F(Win32Platform, the_clipboard_offer_renders_on_request_and_sees_a_new_copy) {
    auto offer = platform_->offer_clipboard_text("offered \xe2\x9c\x93", false);
    ASSERT_NE(offer, nullptr);
    // Comes before the first read, so that the read below is one the offer counts.
    offer->start_counting();
    EXPECT_EQ(clipboard_text(), L"offered \u2713");
    EXPECT_TRUE(offer->wait_fetched(std::chrono::seconds(10)));
    EXPECT_FALSE(offer->replaced());
    copy_text(L"the user's own copy");
    // After a new copy no further fetch of the offer can be expected, and the earlier one must not
    // be reported again.
    EXPECT_FALSE(offer->wait_fetched(std::chrono::seconds(10)));
    EXPECT_TRUE(offer->replaced());
    EXPECT_EQ(clipboard_text(), L"the user's own copy");
}

TEST_F(Win32Platform, an_offer_that_goes_away_leaves_its_text_on_the_clipboard) {
    // The offer is destroyed at once, before anybody has read it, so its text has to outlive the
    // object that offered it.
    platform_->offer_clipboard_text("left behind", false).reset();
    EXPECT_EQ(clipboard_text(), L"left behind");
}

}  // namespace tavaro::platform
