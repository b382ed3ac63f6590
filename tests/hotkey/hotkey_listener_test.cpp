/*
 * Follows a hotkey press through a real HotkeyListener to the start or stop of a recording, in
 * toggle and push-to-talk mode, and checks how registrations are made, replaced, refused and
 * removed. Presses arrive in two ways. press_hotkey goes through the registration held by the
 * listener's thread, so its effects have to be waited for; on_hotkey_fired calls the handler
 * directly on the test's thread, and its result is checked at once.
 */
#include "hotkey/hotkey_listener.h"

#include <gtest/gtest.h>

#include "hotkey/key_tables.h"
#include "hotkey_fixture.h"

namespace tavaro::hotkey {
namespace {

using test::spin_for;
using test::spin_until;

constexpr unsigned kVkA = 65;
constexpr unsigned kVkShiftL = 160;
constexpr unsigned kVkCtrlL = 162;

class HotkeyListenerTest : public ::testing::Test {
  protected:
    // The callback reads binding_ anew at each call, so a test can switch it while the listener
    // runs. The listener is local to the test and therefore goes before the fixture members it
    // refers to.
    std::unique_ptr<HotkeyListener> make_listener() {
        auto listener =
            std::make_unique<HotkeyListener>(env_.platform, env_.settings, env_.dispatcher,
                                             env_.recording, [this] { return binding_.load(); });
        listener->start_hotkey_thread();
        return listener;
    }
    // Waits until the listener holds exactly this registration.
    bool registered(unsigned flags, unsigned vk) {
        return spin_until([&] {
            const auto regs = env_.platform.registrations();
            // Asking for exactly one entry makes the wait fail if an old registration is left
            // beside the new one.
            return regs.size() == 1 && regs[0].id == 1 && regs[0].flags == flags &&
                   regs[0].vk == vk;
        });
    }
    // Presses until the listener's connection takes the press (registration
    // happens on its thread, shortly after the start).
    bool press(unsigned flags, unsigned vk) {
        bool pressed = false;
        spin_until([&] { return pressed || (pressed = env_.platform.press_hotkey(flags, vk)); });
        return pressed;
    }

    test::HotkeyEnv env_;
    std::atomic<bool> binding_{false};
};

TEST_F(HotkeyListenerTest, toggle_press_starts_and_a_later_press_stops) {
    auto listener = make_listener();
    ASSERT_TRUE(registered(kModNorepeat, kVkF9));
    EXPECT_EQ(listener->ptt_vk(), kVkF9);

    ASSERT_TRUE(press(0, kVkF9));
    ASSERT_TRUE(spin_until([&] { return env_.recording.starts == 1; }));
    EXPECT_TRUE(env_.recording.recording);

    // Moves the start one second into the past, so the second press falls outside the 0.3 s
    // debounce without a real wait.
    env_.recording.started_at = test::wall_clock_seconds() - 1.0;
    ASSERT_TRUE(press(0, kVkF9));
    ASSERT_TRUE(spin_until([&] { return env_.recording.stops == 1; }));
    EXPECT_EQ(env_.recording.starts, 1);
    EXPECT_FALSE(env_.recording.off_ui_thread);
}

TEST_F(HotkeyListenerTest, toggle_debounce_drops_a_press_within_0_3_s_of_the_start) {
    auto listener = make_listener();
    struct Case {
        double seconds_since_start;
        int stops;
    };
    // Ages of 0.0 and 0.2 s lie under the 0.3 s limit and must not stop; 0.35 and 5.0 s lie over
    // it and must. Time spent before the call adds to the age, so 0.2 leaves 0.1 s of room on a
    // slow machine.
    for (const Case c : {Case{0.0, 0}, Case{0.2, 0}, Case{0.35, 1}, Case{5.0, 1}}) {
        // Set again in each round because a stop turns it off, and an idle recording would be
        // started instead of stopped.
        env_.recording.recording = true;
        env_.recording.stops = 0;
        env_.recording.started_at = test::wall_clock_seconds() - c.seconds_since_start;
        listener->on_hotkey_fired();
        EXPECT_EQ(env_.recording.stops, c.stops) << c.seconds_since_start;
        EXPECT_EQ(env_.recording.starts, 0);
    }
}

TEST_F(HotkeyListenerTest, press_during_a_capture_or_with_an_unknown_style_does_nothing) {
    auto listener = make_listener();
    binding_ = true;
    listener->on_hotkey_fired();
    binding_ = false;
    // "Hold" is not one of the known modes. The capture flag is off again and nothing is
    // recording, so only the unknown mode can keep this press from starting one.
    env_.settings.set("mode", "Hold");
    listener->on_hotkey_fired();
    EXPECT_EQ(env_.recording.starts, 0);
}

TEST_F(HotkeyListenerTest, push_to_talk_ends_at_the_release_of_the_main_key_only) {
    env_.settings.set("mode", "Push-to-Talk");
    env_.set_hotkey({"Key.ctrl_l", "Key.shift_l", "'a'"});
    auto listener = make_listener();
    ASSERT_TRUE(registered(kModNorepeat | kModControl | kModShift, kVkA));
    EXPECT_EQ(listener->ptt_vk(), kVkA);

    // The fake platform keeps key state apart from hotkey presses. The keys must be down before
    // the press, or the poll for the release would find A up and end the recording at once.
    for (unsigned vk : {kVkCtrlL, kVkShiftL, kVkA}) {
        env_.platform.set_key_down(vk, true);
    }
    ASSERT_TRUE(press(kModControl | kModShift, kVkA));
    ASSERT_TRUE(spin_until([&] { return env_.recording.starts == 1; }));

    // Shift belongs to the combination but is not the main key, so letting it go must change
    // nothing; only ptt_vk, here A, counts.
    env_.platform.set_key_down(kVkShiftL, false);
    spin_for(300);  // several polls
    EXPECT_EQ(env_.recording.stops, 0);
    EXPECT_TRUE(env_.recording.recording);

    // A press while recording starts no second recording or poll.
    listener->on_hotkey_fired();
    EXPECT_EQ(env_.recording.starts, 1);

    env_.platform.set_key_down(kVkA, false);  // Ctrl still held
    ASSERT_TRUE(spin_until([&] { return env_.recording.stops == 1; }));
    // Leaves time for further polls: one that went on after the release could call stop a second
    // time.
    spin_for(200);
    EXPECT_EQ(env_.recording.stops, 1);
    EXPECT_FALSE(env_.recording.off_ui_thread);
}

TEST_F(HotkeyListenerTest, push_to_talk_release_without_a_recording_stops_nothing) {
    env_.settings.set("mode", "Push-to-Talk");
    // The start will be counted but no recording begins, so the release of F9 later finds nothing
    // to stop.
    env_.recording.microphone_works = false;
    auto listener = make_listener();
    env_.platform.set_key_down(kVkF9, true);
    listener->on_hotkey_fired();
    EXPECT_EQ(env_.recording.starts, 1);
    env_.platform.set_key_down(kVkF9, false);
    spin_for(300);
    EXPECT_EQ(env_.recording.stops, 0);
}

TEST_F(HotkeyListenerTest, reregistration_picks_up_the_stored_hotkey) {
    auto listener = make_listener();
    ASSERT_TRUE(registered(kModNorepeat, kVkF9));
    // The right Ctrl key ends in the same kModControl flag as the left one, since the registration
    // does not tell the sides apart.
    env_.set_hotkey({"Key.ctrl_r", "'a'"});
    listener->request_reregister();
    ASSERT_TRUE(registered(kModNorepeat | kModControl, kVkA));
    EXPECT_EQ(listener->ptt_vk(), kVkA);
    // Pressed once without waiting: the new registration is already in place, so F9 has to be
    // refused now.
    EXPECT_FALSE(env_.platform.press_hotkey(0, kVkF9));
    ASSERT_TRUE(press(kModControl, kVkA));
    ASSERT_TRUE(spin_until([&] { return env_.recording.starts == 1; }));
    EXPECT_EQ(env_.log_text(), "");
}

TEST_F(HotkeyListenerTest, failed_registrations_are_logged_and_a_later_one_recovers) {
    // Both combinations are taken beforehand, so the first registration and the later
    // re-registration fail in turn, each with its own log line.
    env_.platform.set_taken(0, kVkF9);
    env_.platform.set_taken(kModAlt, kVkA);
    auto listener = make_listener();
    ASSERT_TRUE(spin_until([&] {
        return env_.log_text().find(
                   "RegisterHotKey failed — hotkey may already be taken by another app\r\n") !=
               std::string::npos;
    }));
    EXPECT_TRUE(env_.platform.registrations().empty());

    env_.set_hotkey({"Key.alt_l", "'a'"});
    listener->request_reregister();
    ASSERT_TRUE(spin_until([&] {
        return env_.log_text().find("RegisterHotKey re-registration failed\r\n") !=
               std::string::npos;
    }));
    // The main key follows the stored hotkey even though its registration was refused.
    EXPECT_EQ(listener->ptt_vk(), kVkA);

    env_.set_hotkey({"Key.f8"});
    listener->request_reregister();
    // 119 is F8, seven above F1 at 112. Two failures in a row must not keep the listener from
    // taking a free key.
    ASSERT_TRUE(registered(kModNorepeat, 119));
}

TEST_F(HotkeyListenerTest, stop_ends_the_loop_and_unregisters) {
    auto listener = make_listener();
    ASSERT_TRUE(registered(kModNorepeat, kVkF9));
    listener->stop();
    // The registration is removed on the listener's thread, so the test waits for the empty list
    // and does not expect it right after stop().
    ASSERT_TRUE(spin_until([&] { return env_.platform.registrations().empty(); }));
}

}  // namespace
}  // namespace tavaro::hotkey
