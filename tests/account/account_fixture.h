#pragma once

// A session store, a UI dispatcher and a local server playing the auth
// service and the proxy server, with a clock the test sets.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "account/account.h"
#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/ui_dispatcher.h"
#include "platform/fake/fake_platform.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"

namespace tavaro::test {

inline constexpr char ANON_KEY[] = "anon-key-for-tests";
inline constexpr char REFRESH_PATH[] = "/auth/v1/token?grant_type=refresh_token";
inline constexpr char PASSWORD_PATH[] = "/auth/v1/token?grant_type=password";

using tavaro::test::pump_until;

class AccountFixture : public ::testing::Test {
  protected:
    AccountFixture() {
        set_log_file(dir / "streaming.log");
        account = std::make_unique<account::Account>(
            config(), settings, dispatcher,
            [this] {
                EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
                ++reauth_shown;
            },
            [this] { return now.load(); });
    }
    ~AccountFixture() override { set_log_file(dir / "gone" / "streaming.log"); }

    account::AccountConfig config() const {
        return account::AccountConfig{server.url(), ANON_KEY, server.url() + "/"};
    }

    // A signed-in session whose access token has `seconds_left` to live.
    void sign_in_with(double seconds_left, const std::string& access = "acc-0",
                      const std::string& refresh = "ref-0") {
        settings.set("auth_token", access);
        settings.set("refresh_token", refresh);
        settings.set("token_expires_at", static_cast<std::int64_t>(now.load() + seconds_left));
        settings.set("user_email", "old@example.com");
    }

    std::string session() const {
        return settings.get_string("auth_token") + "|" + settings.get_string("refresh_token") +
               "|" + std::to_string(settings.get_int("token_expires_at", -1)) + "|" +
               settings.get_string("user_email");
    }

    std::string log_text() const { return read_file(dir / "streaming.log"); }

    // Whole seconds, so "seconds_left" lands exactly; the fraction of the
    // clock is added where a test needs it.
    std::atomic<double> now{1'000'000.0};
    TempDir dir;
    platform::FakeTokenProtector tokens;
    SettingsStore settings{dir / "settings.json", tokens};
    UiDispatcher dispatcher;
    TestHttpServer server;
    std::atomic<int> reauth_shown{0};
    std::unique_ptr<account::Account> account;
};

}  // namespace tavaro::test
