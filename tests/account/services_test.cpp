// Telemetry, keep-alive and the update check against a local stand-in for
// the proxy server and the product website.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include "account/build_info.h"
#include "account/update_check.h"
#include "account_fixture.h"

using namespace tavaro;
using namespace std::chrono_literals;
using test::AccountFixture;

TEST_F(AccountFixture, telemetry_sends_the_event_with_the_stored_token) {
    // A token long past its expiry is sent as it is, never renewed.
    settings_.set("auth_token", "acc-old");
    // An expiry five seconds after the epoch would make any sign-in check renew, so the absence of
    // token requests at the end means telemetry does not go through that check.
    settings_.set("token_expires_at", 5);
    settings_.set("refresh_token", "ref-0");
    settings_.set("mode_type", "translate");
    // The failure status must not matter: both events are still sent and neither call raises.
    server_.answer("/telemetry", {500, "{}"});

    account_->send_telemetry("audio_quiet", "energy=0.0600");
    account_->send_telemetry("watchdog_timeout");
    ASSERT_TRUE(server_.wait_for_requests(2, "/telemetry"));

    std::vector<nlohmann::json> bodies;
    for (const auto& r : server_.requests("/telemetry")) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("Authorization"), "Bearer acc-old");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        bodies.push_back(r.json);
    }
    // Each event has its own thread, so they may arrive in either order.
    std::sort(bodies.begin(), bodies.end(),
              [](const auto& a, const auto& b) { return a.at("event") < b.at("event"); });
    const std::string os(account::os_type());
    // The expected name comes from the test build and not from the function under test, so a wrong
    // name is not simply compared with itself.
    EXPECT_EQ(os, TAVARO_TEST_OS_TYPE);
    // Comparing the whole object also fails on an added field, so nothing more than these five
    // values leaves the machine. The mode is read from mode_type in the settings.
    EXPECT_EQ(bodies[0], (nlohmann::json{{"event", "audio_quiet"},
                                         {"details", "energy=0.0600"},
                                         {"app_version", "2.2"},
                                         {"os_type", os},
                                         {"mode", "translate"}}));
    EXPECT_EQ(bodies[1].at("event"), "watchdog_timeout");
    // Details left out by the caller are sent as an empty string, so the field is present in every
    // event.
    EXPECT_EQ(bodies[1].at("details"), "");
    EXPECT_EQ(server_.count("/auth/v1/token"), 0u);
}

TEST_F(AccountFixture, telemetry_without_a_token_sends_nothing) {
    server_.answer("/telemetry", {200, "{}"});
    // Dropped, not queued: setting a token afterwards must not bring this event back.
    account_->send_telemetry("paste_error", "first");
    settings_.set("auth_token", "acc-1");
    account_->send_telemetry("paste_error", "second");
    ASSERT_TRUE(server_.wait_for_requests(1, "/telemetry"));
    // Waiting for the first request alone could miss one that is still open; the total below is
    // taken once the server has nothing left to answer.
    ASSERT_TRUE(server_.wait_until_idle());
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].json.at("details"), "second");
}

TEST_F(AccountFixture, telemetry_never_waits_and_a_time_out_changes_nothing) {
    settings_.set("auth_token", "acc-1");
    const std::string before = settings_.snapshot().dump();
    // Six seconds is meant to outlast the client's time limit, so the sending thread ends with an
    // error while the test goes on.
    server_.answer("/telemetry", {200, "{}", 6s});

    account_->send_telemetry("llm_error", "HTTP 500");
    ASSERT_TRUE(server_.wait_for_requests(1, "/telemetry"));
    // The caller is back while the server still holds the request.
    EXPECT_EQ(server_.in_flight(), 1);
    ASSERT_TRUE(server_.wait_until_idle());
    // Leaves the sending thread time to do something wrong after its time-out, such as a retry, a
    // log line or a changed setting, before the checks look for it.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server_.count(), 1u);
    EXPECT_EQ(settings_.snapshot().dump(), before);
    EXPECT_EQ(log_text(), "");
}

TEST_F(AccountFixture, keepalive_reports_any_answer_and_pings_again) {
    // Any answer shows that the server is reachable, so even a 500 has to be reported as a good
    // ping.
    server_.answer("/health", {500, "down"});
    set_debug_console_enabled(true);
    ::testing::internal::CaptureStderr();
    auto loop = account_->start_keepalive(150ms);
    ASSERT_NE(loop, nullptr);
    // The result is kept and asserted further down, since a failed assertion here would leave the
    // test with the loop running and stderr still captured.
    const bool pinged_twice = server_.wait_for_requests(2, "/health");
    loop->stop();
    ASSERT_TRUE(server_.wait_until_idle());
    // The server can be done before the client has written its console line, so the capture stays
    // open a little longer.
    std::this_thread::sleep_for(100ms);
    const std::string console = ::testing::internal::GetCapturedStderr();
    set_debug_console_enabled(false);

    ASSERT_TRUE(pinged_twice);
    EXPECT_NE(console.find("Keepalive ping OK"), std::string::npos) << console;
    for (const auto& r : server_.requests("/health")) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_FALSE(r.has_header("Authorization"));
    }
    // The pings show up on the debug console alone; in the log file they would pile up for as long
    // as the app runs.
    EXPECT_EQ(log_text(), "");
}

TEST(Keepalive, an_unreachable_server_is_ignored_silently) {
    set_debug_console_enabled(true);
    ::testing::internal::CaptureStderr();
    // Nothing is expected to listen on port 1. At 50 ms apart, several pings fail within the 400
    // ms, and the console is on, so the silence below is not due to a disabled output.
    auto loop = account::Keepalive::start("http://127.0.0.1:1/health", 50ms);
    std::this_thread::sleep_for(400ms);
    loop->stop();
    std::this_thread::sleep_for(100ms);
    const std::string console = ::testing::internal::GetCapturedStderr();
    set_debug_console_enabled(false);
    EXPECT_EQ(console, "");
}

TEST(UpdateCheck, announces_only_a_different_version) {
    struct Case {
        const char* name;
        test::ScriptedAnswer answer;
        bool announces;
    };
    // An announcement needs status 200 exactly, a JSON object and a non-empty version. The version
    // is compared as text with the app's own 2.2 and not by order, so the older 2.1 is announced,
    // and so is 2.2.0.
    for (const Case& c : {
             Case{"404", {404, R"({"version": "2.1"})"}, false},
             Case{"500", {500, R"({"version": "2.1"})"}, false},
             Case{"201", {201, R"({"version": "2.1"})"}, false},
             Case{"not JSON", {200, "<html>2.1</html>"}, false},
             Case{"not an object", {200, R"(["2.1"])"}, false},
             Case{"no version", {200, R"({"release_notes": ["x"]})"}, false},
             Case{"empty version", {200, R"({"version": ""})"}, false},
             Case{"same version", {200, R"({"version": "2.2"})"}, false},
             Case{"older version", {200, R"({"version": "2.1"})"}, true},
             Case{"same written differently", {200, R"({"version": "2.2.0"})"}, true},
         }) {
        // A new server for each row, so that request 0 below belongs to this row.
        test::TestHttpServer website;
        website.answer("/release.json", c.answer);
        const auto metadata = account::fetch_release_metadata(website.url());
        EXPECT_EQ(metadata.has_value(), c.announces) << c.name;
        const auto r = website.requests("/release.json").at(0);
        EXPECT_EQ(r.method, "GET");
        EXPECT_FALSE(r.has_header("Authorization")) << c.name;
        EXPECT_FALSE(r.has_header("apikey")) << c.name;
    }
    // A failed connection gives the same empty result as a useless answer and does not raise.
    EXPECT_FALSE(account::fetch_release_metadata("http://127.0.0.1:1").has_value());
}

TEST(UpdateCheck, reads_notes_and_the_download_address) {
    const std::string site = "http://site.example";
    const std::string installer = site + "/downloads/Tavaro_Setup.exe";
    struct Case {
        const char* metadata;
        std::vector<std::string> notes;
        std::string url;
    };
    // Null, an empty list and a missing field are treated alike. An empty or file: address falls
    // back to the installer on the site, while an https address is accepted even on another host.
    for (const Case& c : {
             Case{R"({"version": "2.1"})", {}, installer},
             Case{R"({"version": "2.1", "release_notes": null, "windows": null})", {}, installer},
             Case{R"({"version": "2.1", "release_notes": [], "windows": {}})", {}, installer},
             Case{R"({"version": "2.1", "windows": {"url": ""}})", {}, installer},
             Case{
                 R"({"version": "2.1", "windows": {"url": "file:///C:/evil.exe"}})", {}, installer},
             Case{R"({"version": "2.1", "release_notes": ["Faster start", "Fixes"],
                      "windows": {"url": "https://cdn.example/T.exe"}})",
                  {"Faster start", "Fixes"},
                  "https://cdn.example/T.exe"},
         }) {
        // The site is passed with a trailing slash, and the installer address must still have a
        // single slash before "downloads".
        const auto info = account::read_update_info(nlohmann::json::parse(c.metadata), site + "/");
        EXPECT_EQ(info.latest_version, "2.1");
        EXPECT_EQ(info.notes, c.notes) << c.metadata;
        EXPECT_EQ(info.download_url, c.url) << c.metadata;
    }
}

// The window shows what the server wrote; nothing in it may turn the text
// around or hide in it.
TEST(UpdateCheck, the_shown_texts_lose_invisible_and_reordering_characters) {
    const auto info =
        account::read_update_info(nlohmann::json::parse(R"({"version": "\u202e1.9\u202c\u200b",
            "release_notes": ["Fa\ufeffster\u2028start", "\u2067Fixes\u2069\udb40\udc41"]})"),
                                  "http://site.example");
    EXPECT_EQ(info.latest_version, "1.9");
    EXPECT_EQ(info.notes, (std::vector<std::string>{"Faster start", "Fixes"}));
}

TEST_F(AccountFixture, update_check_hands_the_metadata_to_the_ui_thread) {
    test::TestHttpServer website;
    website.answer("/release.json", {200, R"({"version": "2.1", "release_notes": ["Fixes"]})"});
    std::atomic<bool> shown{false};
    nlohmann::json received;
    account_->check_for_update(website.url(), [&](const nlohmann::json& m) {
        // The callback will touch windows, which Qt allows on the main thread only, although the
        // download itself must not block that thread.
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        received = m;
        // Set last, so that once the flag is seen the metadata is already in place.
        shown = true;
    });
    // The callback is run by this thread's event loop; a plain wait here would block the very
    // thread that has to deliver it.
    ASSERT_TRUE(test::pump_until([&] { return shown.load(); }));
    EXPECT_EQ(received.at("release_notes"), nlohmann::json::array({"Fixes"}));
}
