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

inline constexpr char kAnonKey[] = "anon-key-for-tests";
inline constexpr char kRefreshPath[] = "/auth/v1/token?grant_type=refresh_token";
inline constexpr char kPasswordPath[] = "/auth/v1/token?grant_type=password";

using tavaro::test::pump_until;

class AccountFixture : public ::testing::Test {
  protected:
    AccountFixture() {
        set_log_file(dir_ / "streaming.log");
        account_ = std::make_unique<account::Account>(
            config(), settings_, dispatcher_,
            [this] {
                EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
                ++reauth_shown_;
            },
            [this] { return now_.load(); });
    }
    ~AccountFixture() override { set_log_file(dir_ / "gone" / "streaming.log"); }

    account::AccountConfig config() const {
        return account::AccountConfig{server_.url(), kAnonKey, server_.url() + "/"};
    }

    // A signed-in session whose access token has `seconds_left` to live.
    void sign_in_with(double seconds_left, const std::string& access = "acc-0",
                      const std::string& refresh = "ref-0") {
        settings_.set("auth_token", access);
        settings_.set("refresh_token", refresh);
        settings_.set("token_expires_at", static_cast<std::int64_t>(now_.load() + seconds_left));
        settings_.set("user_email", "old@example.com");
    }

    std::string session() const {
        return settings_.get_string("auth_token") + "|" + settings_.get_string("refresh_token") +
               "|" + std::to_string(settings_.get_int("token_expires_at", -1)) + "|" +
               settings_.get_string("user_email");
    }

    std::string log_text() const { return read_file(dir_ / "streaming.log"); }

    // Whole seconds, so "seconds_left" lands exactly; the fraction of the
    // clock is added where a test needs it.
    std::atomic<double> now_{1'000'000.0};
    TempDir dir_;
    platform::FakeTokenProtector tokens_;
    SettingsStore settings_{dir_ / "settings.json", tokens_};
    UiDispatcher dispatcher_;
    TestHttpServer server_;
    std::atomic<int> reauth_shown_{0};
    std::unique_ptr<account::Account> account_;
};

}  // namespace tavaro::test
