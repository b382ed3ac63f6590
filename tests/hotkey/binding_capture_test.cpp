/*
 * Runs the key capture against a fake platform whose keys the tests press and release by hand.
 * Each test starts a capture, waits on the event loop until the capture has noticed the keys,
 * releases them, and then checks the stored setting, the window labels and the number of
 * re-registrations. A key has to stay down until bind_max_held shows it, or its release could come
 * before the capture has seen it at all. The last two tests build their own capture, one wired to
 * a real HotkeyListener and one with a chosen time limit.
 */
#include "hotkey/binding_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "hotkey/hotkey_listener.h"
#include "hotkey/key_tables.h"
#include "hotkey_fixture.h"

namespace tavaro::hotkey {
namespace {

using test::spin_for;
using test::spin_until;
using Keys = std::vector<std::string>;

constexpr unsigned kVkA = 65;
constexpr unsigned kVkB = 66;
constexpr unsigned kVkShiftL = 160;
constexpr unsigned kVkCtrlL = 162;
constexpr unsigned kVkNumpaD1 = 97;

// What the capture did to the windows, in order.
struct Screen {
    std::vector<std::string> events;
    std::string label;
    std::optional<CaptureLabel> label_look;
    std::string wizard_label;
    int shrinks = 0;

    // The returned functions keep a pointer to this Screen, so it must stay in place and outlive
    // the capture that receives them. show_notice is left unset; a test that wants notices adds
    // it.
    BindingHooks hooks() {
        BindingHooks h;
        h.set_info_label = [this](const std::string& text, CaptureLabel look) {
            label = text;
            label_look = look;
            events.push_back("label:" + text);
        };
        h.close_settings_window = [this] { events.push_back("close_settings"); };
        h.expand_ui = [this] { events.push_back("expand"); };
        h.do_shrink = [this] { shrinks++; };
        h.set_wizard_hotkey_label = [this](const std::string& text) { wizard_label = text; };
        return h;
    }
};

class BindingCaptureTest : public ::testing::Test {
  protected:
    BindingCaptureTest()
        : capture_(env_.platform, env_.settings, env_.dispatcher, screen_.hooks(),
                   [this] { reregisters_++; }) {}

    void hold(std::initializer_list<unsigned> vks, bool down) {
        for (unsigned vk : vks) {
            env_.platform.set_key_down(vk, down);
        }
    }
    bool max_held_is(std::size_t n) {
        return spin_until([&] { return capture_.bind_max_held().size() == n; });
    }
    // Waits for the shrink as well, because bind_mode alone also turns false when saving fails.
    // The count must be exactly 1, so this works for one finished capture per Screen.
    bool finished() {
        return spin_until([&] { return !capture_.bind_mode && screen_.shrinks == 1; });
    }
    // Parses the file afresh, so it proves what was saved and not what the store holds in memory.
    // A missing key makes at() throw, which fails the test.
    Keys stored_on_disk() {
        const auto file =
            nlohmann::json::parse(tavaro::test::read_file(env_.dir / "settings.json"));
        return file.at("hotkey_keys").get<Keys>();
    }

    test::HotkeyEnv env_;
    Screen screen_;
    std::atomic<int> reregisters_{0};
    // Declared last so that it is destroyed first: its hooks and callback point into screen_ and
    // reregisters_, and it was built from parts of env_.
    BindingCapture capture_;
};

TEST_F(BindingCaptureTest, captures_ctrl_shift_a_stores_saves_and_restores_the_label) {
    capture_.start_binding();
    EXPECT_TRUE(capture_.bind_mode);
    EXPECT_EQ(screen_.label, "Press Keys...");
    EXPECT_EQ(screen_.label_look, CaptureLabel::waiting);

    // Pressed one after the other, released in another order.
    hold({kVkCtrlL}, true);
    ASSERT_TRUE(max_held_is(1));
    hold({kVkShiftL}, true);
    ASSERT_TRUE(max_held_is(2));
    hold({kVkA}, true);
    ASSERT_TRUE(max_held_is(3));
    // With Shift up, Ctrl and A are still down. The capture has to go on until all keys are
    // released, so bind_mode is still true after 120 ms.
    hold({kVkShiftL}, false);
    spin_for(120);
    EXPECT_TRUE(capture_.bind_mode);
    hold({kVkA, kVkCtrlL}, false);
    ASSERT_TRUE(finished());

    // The stored order is not the press order Ctrl, Shift, A: the letter comes first and the
    // modifiers follow. The label turns this round again to "Ctrl + Shift + A".
    const Keys expected{"'a'", "Key.shift_l", "Key.ctrl_l"};
    EXPECT_EQ(env_.settings.get_string_list("hotkey_keys"), expected);
    EXPECT_EQ(stored_on_disk(), expected);
    EXPECT_EQ(reregisters_, 1);
    EXPECT_EQ(screen_.label, "Ctrl + Shift + A");
    EXPECT_EQ(screen_.label_look, CaptureLabel::at_rest);
    EXPECT_EQ(screen_.wizard_label, "Current: Ctrl + Shift + A");
}

TEST_F(BindingCaptureTest, a_later_set_of_the_same_size_does_not_replace_the_first) {
    capture_.start_binding();
    hold({kVkCtrlL, kVkShiftL, kVkA}, true);
    ASSERT_TRUE(max_held_is(3));
    // The held set shrinks from three keys to two and then grows to Ctrl, Shift and B. That is
    // three again, not more than three, so the set with A has to stay.
    hold({kVkA}, false);
    hold({kVkB}, true);
    // Leaves time for the set with B to be noticed; without it the test could pass merely because
    // B was never seen.
    spin_for(200);
    hold({kVkCtrlL, kVkShiftL, kVkB}, false);
    ASSERT_TRUE(finished());
    EXPECT_EQ(env_.settings.get_string_list("hotkey_keys"),
              (Keys{"'a'", "Key.shift_l", "Key.ctrl_l"}));
}

TEST_F(BindingCaptureTest, keys_outside_the_scan_list_do_not_end_the_capture) {
    capture_.start_binding();
    // The press of 97 must leave the held set empty, and its release must not be taken for "all
    // keys are up again", which would end the capture with nothing to store.
    hold({kVkNumpaD1}, true);
    spin_for(150);
    hold({kVkNumpaD1}, false);
    spin_for(150);
    EXPECT_TRUE(capture_.bind_mode);
    EXPECT_TRUE(capture_.bind_max_held().empty());

    hold({kVkCtrlL}, true);
    ASSERT_TRUE(max_held_is(1));
    hold({kVkCtrlL}, false);
    ASSERT_TRUE(finished());
    // A lone modifier is stored as it is; the listener then registers Ctrl+F9.
    EXPECT_EQ(env_.settings.get_string_list("hotkey_keys"), (Keys{"Key.ctrl_l"}));
    EXPECT_EQ(screen_.label, "Ctrl");
}

TEST_F(BindingCaptureTest, from_settings_closes_the_window_and_expands_first) {
    capture_.start_binding_from_settings();
    // Compared straight after the call with no event loop run in between, so the three hooks have
    // to run inside the call and in this order.
    EXPECT_EQ(screen_.events,
              (std::vector<std::string>{"close_settings", "expand", "label:Press Keys..."}));
    // Starting again while capturing only shows the prompt again.
    capture_.start_binding();
    hold({kVkB}, true);
    ASSERT_TRUE(max_held_is(1));
    hold({kVkB}, false);
    // finished() asks for exactly one shrink, so the second start must not lead to a second
    // ending.
    ASSERT_TRUE(finished());
    EXPECT_EQ(env_.settings.get_string_list("hotkey_keys"), (Keys{"'b'"}));
}

TEST_F(BindingCaptureTest, a_failed_save_stops_before_reregistration) {
    std::filesystem::remove_all(env_.dir.path());  // the data folder is gone
    capture_.start_binding();
    hold({kVkB}, true);
    ASSERT_TRUE(max_held_is(1));
    hold({kVkB}, false);
    // finished() would not do here, as it waits for a shrink that must not come.
    ASSERT_TRUE(spin_until([&] { return !capture_.bind_mode; }));
    // Gives a late re-registration or shrink the time to show up, so that the zeros below mean
    // something.
    spin_for(450);
    // The store keeps the new hotkey in memory even though it could not be written to disk.
    EXPECT_EQ(env_.settings.get_string_list("hotkey_keys"), (Keys{"'b'"}));
    EXPECT_EQ(reregisters_, 0);
    EXPECT_EQ(screen_.shrinks, 0);
}

TEST(BindingWithListener, captured_hotkey_works_at_once_and_presses_during_capture_start_nothing) {
    test::HotkeyEnv env;
    Screen screen;
    std::unique_ptr<HotkeyListener> listener;
    // The capture and the listener need each other. The callback reads the listener pointer only
    // when it is called, so it may still be empty here, but it must be filled before the first
    // capture ends.
    BindingCapture capture(env.platform, env.settings, env.dispatcher, screen.hooks(),
                           [&] { listener->request_reregister(); });
    listener =
        std::make_unique<HotkeyListener>(env.platform, env.settings, env.dispatcher, env.recording,
                                         [&] { return capture.bind_mode.load(); });
    listener->start_hotkey_thread();
    bool pressed = false;
    // Registration happens on the listener's thread, so early presses can be refused and are tried
    // again. The check of `pressed` keeps a press that was taken from being sent twice.
    spin_until([&] { return pressed || (pressed = env.platform.press_hotkey(0, kVkF9)); });
    ASSERT_TRUE(pressed);
    ASSERT_TRUE(spin_until([&] { return env.recording.starts == 1; }));
    // Back to idle, so that a press let through during the capture would start a recording and
    // raise the count. If this stayed true, such a press could not show up in starts.
    env.recording.recording = false;

    capture.start_binding();
    env.platform.set_key_down(kVkF9, true);
    ASSERT_TRUE(env.platform.press_hotkey(0, kVkF9));  // the old hotkey, pressed as the new one
    ASSERT_TRUE(spin_until([&] { return capture.bind_max_held().size() == 1; }));
    env.platform.set_key_down(kVkF9, false);
    ASSERT_TRUE(spin_until([&] { return !capture.bind_mode; }));
    EXPECT_EQ(env.recording.starts, 1);

    // Now a new combination.
    capture.start_binding();
    for (unsigned vk : {kVkCtrlL, kVkShiftL, kVkA}) {
        env.platform.set_key_down(vk, true);
    }
    ASSERT_TRUE(spin_until([&] { return capture.bind_max_held().size() == 3; }));
    for (unsigned vk : {kVkCtrlL, kVkShiftL, kVkA}) {
        env.platform.set_key_down(vk, false);
    }
    // The end of bind_mode would be too early a sign, since the new registration is made on the
    // listener's thread. Exactly one entry also shows that the F9 registration is gone.
    ASSERT_TRUE(spin_until([&] {
        const auto regs = env.platform.registrations();
        return regs.size() == 1 && regs[0].flags == (kModNorepeat | kModControl | kModShift) &&
               regs[0].vk == kVkA;
    }));
    ASSERT_TRUE(env.platform.press_hotkey(kModControl | kModShift, kVkA));
    ASSERT_TRUE(spin_until([&] { return env.recording.starts == 2; }));
    // The listener's callback reads capture.bind_mode, and capture is destroyed before listener at
    // the end of the scope, so the listener has to go first by hand.
    listener.reset();
}

TEST(BindingCaptureEnds, without_change_on_escape_or_when_no_key_comes_in_time) {
    struct Case {
        bool press_escape;
        const char* notice;
    };
    for (const Case c : {Case{true, kCaptureEscapedNotice}, Case{false, kCaptureTimedOutNotice}}) {
        test::HotkeyEnv env;
        Screen screen;
        std::vector<std::string> notices;
        BindingHooks hooks = screen.hooks();
        hooks.show_notice = [&](const std::string& text) { notices.push_back(text); };
        int reregisters = 0;
        // Escape comes long before the time-out; the other case waits it out.
        BindingCapture capture(
            env.platform, env.settings, env.dispatcher, std::move(hooks), [&] { reregisters++; },
            c.press_escape ? std::chrono::minutes(10) : std::chrono::milliseconds(300));
        capture.start_binding();
        if (c.press_escape) {
            // Ctrl is held too, so Escape must throw away a set that has already begun and not
            // store it.
            env.platform.set_key_down(kVkCtrlL, true);
            env.platform.set_key_down(0x1B, true);
        }
        ASSERT_TRUE(spin_until([&] { return !capture.bind_mode && screen.shrinks == 1; }));
        env.platform.set_key_down(kVkCtrlL, false);
        env.platform.set_key_down(0x1B, false);
        EXPECT_EQ(notices, std::vector<std::string>{c.notice});
        // No hotkey was set in this environment, so the label goes back to F9, the value the
        // settings give without any change.
        EXPECT_EQ(screen.label, "F9");
        EXPECT_EQ(screen.label_look, CaptureLabel::at_rest);
        EXPECT_EQ(screen.wizard_label, "Current: F9");
        EXPECT_EQ(reregisters, 0);
        EXPECT_EQ(env.settings.get(settings::kHotkeyKeys), Keys{"Key.f9"});
        // A new environment has no settings file, so finding one would prove that something was
        // saved.
        EXPECT_FALSE(std::filesystem::exists(env.dir / "settings.json"));
    }
}

}  // namespace
}  // namespace tavaro::hotkey
