#include "account/local_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/fake_process_launcher.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"

namespace tavaro {
namespace {

using State = account::LocalServer::State;
using namespace std::chrono_literals;

// Polls every 10 ms and looks once more after the deadline, so a condition that came true during
// the last sleep still counts.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// The real program is stood in for by the fake launcher; what answers
// /health is a real local HTTP server, which a start brings "up".
class LocalServerTest : public ::testing::Test {
  protected:
    // No answer within the probe's time counts as nothing listening.
    static test::ScriptedAnswer silent() { return {200, "{}", 400ms}; }

    LocalServerTest() {
        // Begins with nothing listening. The hook then makes a launch bring the server up, so a
        // test that wants a failing start has to replace the hook.
        go_silent();
        launcher_.set_on_start([this](const platform::ChildProcessSpec&) {
            http_.answer("/health", {200, R"({"status":"ok"})"});
            http_.answer("/capabilities", {200, "{}"});
        });
    }
    void go_silent() {
        http_.answer("/health", silent());
        http_.answer("/capabilities", silent());
    }

    account::LocalServerOptions options() const {
        account::LocalServerOptions o;
        o.program = "/opt/tavaro/tavaro-server";
        o.data_dir = dir_.path() / "server";
        o.address = "127.0.0.1:" + std::to_string(http_.port());
        o.anon_key = "key-1";
        o.start_timeout = 5s;
        o.poll_interval = 10ms;
        o.watch_interval = 10ms;
        // Must stay below the 400 ms that a silent answer takes, or a silent server would be taken
        // for a running one.
        o.probe_timeout = 100ms;
        return o;
    }

    std::unique_ptr<account::LocalServer> make() {
        return std::make_unique<account::LocalServer>(
            launcher_, options(), [this](State state, const std::string& notice) {
                std::lock_guard lock(mutex_);
                states_.push_back(state);
                if (!notice.empty()) {
                    notices_.push_back(notice);
                }
            });
    }

    std::vector<std::string> notices() const {
        // Returns a copy made under the lock, so the caller can look through it while new notices
        // arrive.
        std::lock_guard lock(mutex_);
        return notices_;
    }
    // As if the child had crashed: it stops answering and exits.
    void crash() {
        go_silent();
        launcher_.end_latest_child();
    }

    test::TempDir dir_;
    test::TestHttpServer http_;
    platform::FakeProcessLauncher launcher_;
    mutable std::mutex mutex_;
    std::vector<State> states_;
    std::vector<std::string> notices_;
};

TEST_F(LocalServerTest, starts_the_program_on_loopback_when_nothing_answers) {
    auto server = make();
    server->start();
    ASSERT_TRUE(server->wait_until_ready(10s));
    EXPECT_EQ(server->state(), State::ready);
    ASSERT_EQ(launcher_.starts(), 1);
    const platform::ChildProcessSpec spec = launcher_.child(0)->spec;
    EXPECT_EQ(spec.program, "/opt/tavaro/tavaro-server");
    // The list is compared whole, so the key cannot slip into the arguments; it is passed in the
    // environment, as checked below.
    const std::vector<std::string> expected{"--listen", options().address, "--data",
                                            (dir_.path() / "server").string()};
    EXPECT_EQ(spec.arguments, expected);
    EXPECT_EQ(spec.log_file, dir_.path() / "server" / "server.log");
    EXPECT_EQ(spec.environment,
              (std::vector<std::pair<std::string, std::string>>{{"TAVARO_ANON_KEY", "key-1"}}));
#ifndef _WIN32
    // The folder holds the accounts: the user's alone (Windows has no modes:
    // the folder is in the user's own profile there).
    EXPECT_EQ(std::filesystem::status(dir_.path() / "server").permissions(),
              std::filesystem::perms::owner_all);
#endif
    EXPECT_TRUE(notices().empty());
}

TEST_F(LocalServerTest, leaves_whatever_answers_there_alone) {
    // A server of ours started by hand, or another program on the port.
    for (const int status : {200, 404}) {
        // /health stays silent here, so an answer on /capabilities is enough by itself. Even a 404
        // counts, because it proves that the port is taken.
        http_.answer("/capabilities", {status, "{}"});
        auto server = make();
        server->start();
        ASSERT_TRUE(server->wait_until_ready(10s)) << status;
        EXPECT_EQ(server->state(), State::external);
    }
    EXPECT_EQ(launcher_.starts(), 0);
}

TEST_F(LocalServerTest, a_server_that_dies_is_started_again_once_with_a_notice) {
    auto server = make();
    server->start();
    ASSERT_TRUE(server->wait_until_ready(10s));

    crash();
    // Both conditions are needed: just after the crash the state may still be ready from the first
    // run, and the second launch comes before the server answers.
    ASSERT_TRUE(
        eventually([&] { return launcher_.starts() == 2 && server->state() == State::ready; }));
    ASSERT_EQ(notices().size(), 1U);
    EXPECT_EQ(notices()[0], "Tavaro's local server stopped and was started again.");

    crash();
    ASSERT_TRUE(eventually([&] { return server->state() == State::failed; }));
    ASSERT_EQ(notices().size(), 2U);
    // The last notice has to name the log file, the place where the user can find out why the
    // server stopped.
    EXPECT_NE(notices()[1].find("stopped again"), std::string::npos);
    EXPECT_NE(notices()[1].find((dir_.path() / "server" / "server.log").string()),
              std::string::npos);
    // Given up: no third start, however long one waits.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(launcher_.starts(), 2);
    EXPECT_FALSE(server->wait_until_ready(10ms));
}

TEST_F(LocalServerTest, a_server_that_never_answers_is_tried_twice_then_reported) {
    launcher_.set_on_start([this](const platform::ChildProcessSpec&) {
        // Exits at once, as one whose port is taken would.
        std::thread([this] {
            // The child ends a little after the hook has returned, and nothing ever answers, so
            // each attempt fails by the exit and not by the 5-second start limit.
            std::this_thread::sleep_for(20ms);
            launcher_.end_latest_child();
        }).detach();
    });
    auto server = make();
    server->start();
    EXPECT_FALSE(server->wait_until_ready(10s));
    EXPECT_EQ(server->state(), State::failed);
    EXPECT_EQ(launcher_.starts(), 2);
    // Two attempts but one notice: the first failure is retried quietly, and only giving up is
    // reported.
    ASSERT_EQ(notices().size(), 1U);
    EXPECT_NE(notices()[0].find("did not start"), std::string::npos);
}

TEST_F(LocalServerTest, a_program_that_cannot_be_started_says_why) {
    launcher_.set_start_failure("cannot run /opt/tavaro/tavaro-server: No such file or directory");
    auto server = make();
    server->start();
    EXPECT_FALSE(server->wait_until_ready(10s));
    ASSERT_EQ(notices().size(), 1U);
    // The launcher's reason is appended word for word, so the user sees which program could not be
    // run and why.
    EXPECT_EQ(notices()[0],
              "Tavaro could not start its local server: cannot run /opt/tavaro/tavaro-server: No "
              "such file or directory");
}

TEST_F(LocalServerTest, stop_ends_our_server) {
    auto server = make();
    server->start();
    ASSERT_TRUE(server->wait_until_ready(10s));
    server->stop();
    EXPECT_TRUE(launcher_.child(0)->terminated);
    EXPECT_EQ(server->state(), State::stopped);
    // A wanted stop must not look like a crash to the watcher, which would launch a second child
    // and send a notice.
    EXPECT_EQ(launcher_.starts(), 1);
    EXPECT_TRUE(notices().empty());
}

TEST(LocalServerAddress, only_the_loopback_server_is_the_apps_own) {
    struct Case {
        std::string configured;
        std::optional<std::string> address;
    };
    // An empty setting means the default address, and localhost is rewritten to 127.0.0.1.
    // Everything the app could not serve itself gives no address: https, a path, another host,
    // port 0, or 99999, which is above the highest port, 65535.
    const std::vector<Case> cases{
        {"", "127.0.0.1:8787"},
        {"http://127.0.0.1:8787", "127.0.0.1:8787"},
        {"http://127.0.0.1:8787/", "127.0.0.1:8787"},
        {"http://localhost:9000", "127.0.0.1:9000"},
        {"https://127.0.0.1:8787", std::nullopt},
        {"http://127.0.0.1:8787/api", std::nullopt},
        {"http://127.0.0.1:0", std::nullopt},
        {"http://127.0.0.1:99999", std::nullopt},
        {"http://192.168.1.5:8787", std::nullopt},
        {"https://tavaro.example", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(account::local_server_address(c.configured), c.address) << c.configured;
    }
}

}  // namespace
}  // namespace tavaro
