/*
 * Gives a test its own temporary data folder, database and server process, plus helpers that send
 * the common requests. A test calls start() before the request helpers, because they dereference
 * server_, which stays null when start() skips. Both server_args() and admin() name the same
 * folder and database, so a second server or an administration command built from them works on
 * the same data. silent_wav() stands apart and builds an audio upload body in memory.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/server_process.h"
#include "server/test_database.h"
#include "support/temp_dir.h"

namespace tavaro::test {

inline const std::string kAnonKey = "tavaro-local-development-anon-key";

// One server on its own data folder and database per test; the database
// is SQLite or, in the `postgres.` copy of the suites, PostgreSQL.
class ServerTest : public ::testing::Test {
  protected:
    // Skips the test (leaving server_ empty) when its PostgreSQL is missing.
    void start(const std::vector<std::string>& extra = {},
               const std::vector<std::string>& env = {}) {
        if (TestDatabase::postgres_mode()) {
            if (const auto why = TestDatabase::postgres_unavailable(); !why.empty()) {
                // The macro returns from start() alone and the test body carries on, so callers
                // have to check server_ before using it.
                GTEST_SKIP() << why;
            }
        }
        // On a repeated call the new process starts before the old object is destroyed; call
        // server_->stop() first when the two must not overlap.
        server_ = std::make_unique<ServerProcess>(server_args(extra), env);
    }

    // What start() passes: the data folder, the database, then `extra`.
    std::vector<std::string> server_args(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--data", data_.path().string()};
        const auto db = database_.server_args();
        args.insert(args.end(), db.begin(), db.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    httplib::Result auth_post(const std::string& path, const nlohmann::json& body,
                              const std::string& apikey = kAnonKey) {
        auto cli = server_->client();
        httplib::Headers h;
        // An empty key leaves the header out altogether instead of sending a blank one.
        if (!apikey.empty()) {
            h.emplace("apikey", apikey);
        }
        return cli.Post(path, h, body.dump(), "application/json");
    }
    httplib::Result sign_up(const std::string& email, const std::string& password) {
        return auth_post("/auth/v1/signup", {{"email", email}, {"password", password}});
    }
    httplib::Result sign_in(const std::string& email, const std::string& password) {
        return auth_post("/auth/v1/token?grant_type=password",
                         {{"email", email}, {"password", password}});
    }
    httplib::Result renew(const std::string& refresh_token) {
        return auth_post("/auth/v1/token?grant_type=refresh_token",
                         {{"refresh_token", refresh_token}});
    }

    // Signs up a fresh account and returns the auth answer.
    nlohmann::json new_session(const std::string& email = "user@example.com") {
        auto res = sign_up(email, "correct horse");
        // Without an answer the caller gets an empty object, so value() lookups yield their
        // defaults; a body that is not JSON throws.
        EXPECT_TRUE(res && res->status == 200) << describe(res);
        return res ? nlohmann::json::parse(res->body) : nlohmann::json::object();
    }

    httplib::Result chat(const std::string& token, const std::string& text,
                         const std::string& model = "groq-primary") {
        const nlohmann::json body = {
            {"model", model},
            {"messages",
             {{{"role", "system"}, {"content", "Fix the grammar."}},
              {{"role", "user"}, {"content", "<raw_transcript>" + text + "</raw_transcript>"}}}},
            {"temperature", 0.0},
            {"max_tokens", 128}};
        auto cli = server_->client();
        return cli.Post("/chat-en", {{"Authorization", "Bearer " + token}}, body.dump(),
                        "application/json");
    }

    httplib::Result post_audio(const std::string& path, const std::string& token,
                               const std::string& wav,
                               const httplib::MultipartFormDataItems& fields = {}) {
        httplib::MultipartFormDataItems items = {{"file", wav, "input.wav", "audio/wav"}};
        items.insert(items.end(), fields.begin(), fields.end());
        auto cli = server_->client();
        return cli.Post(path, {{"Authorization", "Bearer " + token}}, items);
    }

    // admin({"user", "list"}) gives "--data <folder> <database options> user list", ready for
    // run_server_command().
    std::vector<std::string> admin(std::vector<std::string> words) {
        auto args = server_args();
        words.insert(words.begin(), args.begin(), args.end());
        return words;
    }

    // Order matters: database_ is built from this path, and destruction runs backwards, so the
    // server stops before its database and folder go.
    TempDir data_;
    TestDatabase database_{data_.path()};
    std::unique_ptr<ServerProcess> server_;
};

// A WAV file of 16-bit mono silence.
inline std::string silent_wav(int sample_rate, double seconds) {
    // Part frames are cut off: 16000 Hz for 0.5 s gives 8000 frames and 16000 data bytes.
    const auto frames = static_cast<uint32_t>(sample_rate * seconds);
    const uint32_t data_bytes = frames * 2;
    std::string w;
    // WAV numbers are little-endian: 16000 is 0x3E80 and is written as 80 3E 00 00.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            w += static_cast<char>((v >> (8 * i)) & 0xff);
        }
    };
    auto u16 = [&](uint16_t v) {
        w += static_cast<char>(v & 0xff);
        w += static_cast<char>(v >> 8);
    };
    w += "RIFF";
    // The RIFF size leaves out the first 8 bytes of the file: 36 header bytes plus the samples,
    // 16036 in the example above.
    u32(36 + data_bytes);
    w += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<uint32_t>(sample_rate));
    u32(static_cast<uint32_t>(sample_rate) * 2);
    u16(2);
    u16(16);
    w += "data";
    u32(data_bytes);
    w.append(data_bytes, '\0');
    return w;
}

}  // namespace tavaro::test
