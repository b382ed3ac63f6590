#include "hotkey/hotkey_listener.h"

#include <gtest/gtest.h>

#include "hotkey/key_tables.h"
#include "hotkey_fixture.h"

namespace tavaro::hotkey {
namespace {

using test::spin_for;
using test::spin_until;

constexpr unsigned VK_A = 65;
constexpr unsigned VK_SHIFT_L = 160;
constexpr unsigned VK_CTRL_L = 162;

class HotkeyListenerTest : public ::testing::Test {
  protected:
    std::unique_ptr<HotkeyListener> make_listener() {
        auto listener =
            std::make_unique<HotkeyListener>(env.platform, env.settings, env.dispatcher,
                                             env.recording, [this] { return binding.load(); });
        listener->_start_hotkey_thread();
        return listener;
    }
    // Waits until the listener holds exactly this registration.
    bool registered(unsigned flags, unsigned vk) {
        return spin_until([&] {
            const auto regs = env.platform.registrations();
            return regs.size() == 1 && regs[0].id == 1 && regs[0].flags == flags &&
                   regs[0].vk == vk;
        });
    }
    // Presses until the listener's connection takes the press (registration
    // happens on its thread, shortly after the start).
    bool press(unsigned flags, unsigned vk) {
        bool pressed = false;
        spin_until([&] { return pressed || (pressed = env.platform.press_hotkey(flags, vk)); });
        return pressed;
    }

    test::HotkeyEnv env;
    std::atomic<bool> binding{false};
};

TEST_F(HotkeyListenerTest, toggle_press_starts_and_a_later_press_stops) {
    auto listener = make_listener();
    ASSERT_TRUE(registered(_MOD_NOREPEAT, VK_F9));
    EXPECT_EQ(listener->ptt_vk(), VK_F9);

    ASSERT_TRUE(press(0, VK_F9));
    ASSERT_TRUE(spin_until([&] { return env.recording.starts == 1; }));
    EXPECT_TRUE(env.recording.recording);

    env.recording.started_at = test::wall_clock_seconds() - 1.0;
    ASSERT_TRUE(press(0, VK_F9));
    ASSERT_TRUE(spin_until([&] { return env.recording.stops == 1; }));
    EXPECT_EQ(env.recording.starts, 1);
    EXPECT_FALSE(env.recording.off_ui_thread);
}

TEST_F(HotkeyListenerTest, toggle_debounce_drops_a_press_within_0_3_s_of_the_start) {
    auto listener = make_listener();
    struct Case {
        double seconds_since_start;
        int stops;
    };
    for (const Case c : {Case{0.0, 0}, Case{0.2, 0}, Case{0.35, 1}, Case{5.0, 1}}) {
        env.recording.recording = true;
        env.recording.stops = 0;
        env.recording.started_at = test::wall_clock_seconds() - c.seconds_since_start;
        listener->_on_hotkey_fired();
        EXPECT_EQ(env.recording.stops, c.stops) << c.seconds_since_start;
        EXPECT_EQ(env.recording.starts, 0);
    }
}

TEST_F(HotkeyListenerTest, press_during_a_capture_or_with_an_unknown_style_does_nothing) {
    auto listener = make_listener();
    binding = true;
    listener->_on_hotkey_fired();
    binding = false;
    env.settings.set("mode", "Hold");
    listener->_on_hotkey_fired();
    EXPECT_EQ(env.recording.starts, 0);
}

TEST_F(HotkeyListenerTest, push_to_talk_ends_at_the_release_of_the_main_key_only) {
    env.settings.set("mode", "Push-to-Talk");
    env.set_hotkey({"Key.ctrl_l", "Key.shift_l", "'a'"});
    auto listener = make_listener();
    ASSERT_TRUE(registered(_MOD_NOREPEAT | MOD_CONTROL | MOD_SHIFT, VK_A));
    EXPECT_EQ(listener->ptt_vk(), VK_A);

    for (unsigned vk : {VK_CTRL_L, VK_SHIFT_L, VK_A}) {
        env.platform.set_key_down(vk, true);
    }
    ASSERT_TRUE(press(MOD_CONTROL | MOD_SHIFT, VK_A));
    ASSERT_TRUE(spin_until([&] { return env.recording.starts == 1; }));

    env.platform.set_key_down(VK_SHIFT_L, false);
    spin_for(300);  // several polls
    EXPECT_EQ(env.recording.stops, 0);
    EXPECT_TRUE(env.recording.recording);

    // A press while recording starts no second recording or poll.
    listener->_on_hotkey_fired();
    EXPECT_EQ(env.recording.starts, 1);

    env.platform.set_key_down(VK_A, false);  // Ctrl still held
    ASSERT_TRUE(spin_until([&] { return env.recording.stops == 1; }));
    spin_for(200);
    EXPECT_EQ(env.recording.stops, 1);
    EXPECT_FALSE(env.recording.off_ui_thread);
}

TEST_F(HotkeyListenerTest, push_to_talk_release_without_a_recording_stops_nothing) {
    env.settings.set("mode", "Push-to-Talk");
    env.recording.microphone_works = false;
    auto listener = make_listener();
    env.platform.set_key_down(VK_F9, true);
    listener->_on_hotkey_fired();
    EXPECT_EQ(env.recording.starts, 1);
    env.platform.set_key_down(VK_F9, false);
    spin_for(300);
    EXPECT_EQ(env.recording.stops, 0);
}

TEST_F(HotkeyListenerTest, reregistration_picks_up_the_stored_hotkey) {
    auto listener = make_listener();
    ASSERT_TRUE(registered(_MOD_NOREPEAT, VK_F9));
    env.set_hotkey({"Key.ctrl_r", "'a'"});
    listener->request_reregister();
    ASSERT_TRUE(registered(_MOD_NOREPEAT | MOD_CONTROL, VK_A));
    EXPECT_EQ(listener->ptt_vk(), VK_A);
    EXPECT_FALSE(env.platform.press_hotkey(0, VK_F9));
    ASSERT_TRUE(press(MOD_CONTROL, VK_A));
    ASSERT_TRUE(spin_until([&] { return env.recording.starts == 1; }));
    EXPECT_EQ(env.log_text(), "");
}

TEST_F(HotkeyListenerTest, failed_registrations_are_logged_and_a_later_one_recovers) {
    env.platform.set_taken(0, VK_F9);
    env.platform.set_taken(MOD_ALT, VK_A);
    auto listener = make_listener();
    ASSERT_TRUE(spin_until([&] {
        return env.log_text().find(
                   "RegisterHotKey failed — hotkey may already be taken by another app\r\n") !=
               std::string::npos;
    }));
    EXPECT_TRUE(env.platform.registrations().empty());

    env.set_hotkey({"Key.alt_l", "'a'"});
    listener->request_reregister();
    ASSERT_TRUE(spin_until([&] {
        return env.log_text().find("RegisterHotKey re-registration failed\r\n") !=
               std::string::npos;
    }));
    EXPECT_EQ(listener->ptt_vk(), VK_A);

    env.set_hotkey({"Key.f8"});
    listener->request_reregister();
    ASSERT_TRUE(registered(_MOD_NOREPEAT, 119));
}

TEST_F(HotkeyListenerTest, stop_ends_the_loop_and_unregisters) {
    auto listener = make_listener();
    ASSERT_TRUE(registered(_MOD_NOREPEAT, VK_F9));
    listener->stop();
    ASSERT_TRUE(spin_until([&] { return env.platform.registrations().empty(); }));
}

}  // namespace
}  // namespace tavaro::hotkey
