/*
 * Checks, without a network, how a download's state is counted and shown, and how hub settings
 * come out of environment variables. The progress counter runs on a clock the test moves by hand,
 * so rates and times left are exact numbers. The terminal display gets hand-made snapshots and
 * writes into string streams, whose whole text is compared. The settings test changes the real
 * variables of this process: each case clears what the settings read, sets its own values, and
 * gets the old ones back at the end of its scope.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <sstream>

#include "server/download_progress.h"
#include "server/hub_settings.h"
#include "server/terminal_progress.h"
#include "support/temp_dir.h"

namespace tavaro::test {
namespace {

using server::DownloadProgress;
using server::DownloadSnapshot;
using server::DownloadState;
using server::TerminalProgress;
using namespace std::chrono_literals;

TEST(DownloadProgressTest, rate_and_time_left_follow_the_last_seconds_and_a_stall_shows) {
    DownloadProgress::Clock::time_point now{};
    DownloadProgress p([&] { return now; });
    p.start("openai/whisper-tiny");
    p.set_total(10'000, 1'000);  // 1,000 bytes left by an earlier run
    p.begin_file("model.safetensors", 10'000, 1'000);
    // Ten steps of 200 ms with 100 bytes each: 1,000 bytes in 2 s, which is 500 bytes/s. With the
    // 1,000 resumed bytes, 2,000 of 10,000 are done, and the other 8,000 take 16 s at that rate.
    for (int i = 0; i < 10; ++i) {
        now += 200ms;
        p.add_bytes(100);
    }
    auto s = p.snapshot();
    EXPECT_EQ(s.state, DownloadState::downloading);
    EXPECT_EQ(s.bytes_done, 2'000u);
    EXPECT_EQ(s.file_bytes_done, 2'000u);
    EXPECT_DOUBLE_EQ(s.rate, 500.0);  // the resumed bytes are no speed
    ASSERT_TRUE(s.seconds_left.has_value());
    EXPECT_DOUBLE_EQ(*s.seconds_left, 16.0);

    // A faster connection shows within the window, not averaged with the start.
    for (int i = 0; i < 50; ++i) {
        // 10 s at 1,000 bytes per 200 ms, so 5,000 bytes/s. Averaged from the start it would be
        // 51,000 bytes in 12 s, or 4,250 bytes/s, far outside the tolerance of 1.
        now += 200ms;
        p.add_bytes(1'000);
    }
    EXPECT_NEAR(p.snapshot().rate, 5'000.0, 1.0);

    // With no bytes for 6 s the window is empty: the rate is exactly 0, and there is no time left
    // to give rather than a division by zero.
    now += 6s;
    s = p.snapshot();
    EXPECT_EQ(s.rate, 0.0);
    EXPECT_FALSE(s.seconds_left.has_value());

    // Starting the file over takes its bytes back out of both counts, the 1,000 from the earlier
    // run included.
    p.restart_file();
    s = p.snapshot();
    EXPECT_EQ(s.bytes_done, 0u);
    EXPECT_EQ(s.file_bytes_done, 0u);

    p.fail("model.safetensors: expected 10000 bytes, got 9000");
    s = p.snapshot();
    EXPECT_EQ(s.state, DownloadState::failed);
    EXPECT_EQ(s.message, "model.safetensors: expected 10000 bytes, got 9000");
    EXPECT_EQ(s.rate, 0.0);
}

// One `total` fills both the model's and the file's size, as if the model had this file alone.
DownloadSnapshot downloading(const std::string& file, std::uint64_t done, std::uint64_t total,
                             double rate, std::optional<double> left) {
    DownloadSnapshot s;
    s.state = DownloadState::downloading;
    s.model = "openai/whisper-tiny";
    s.file = file;
    s.bytes_done = done;
    s.bytes_total = total;
    s.file_bytes_total = total;
    s.rate = rate;
    s.seconds_left = left;
    return s;
}

DownloadSnapshot step(DownloadState state, const std::string& file) {
    DownloadSnapshot s;
    s.state = state;
    s.file = file;
    return s;
}

TEST(TerminalProgressTest, a_terminal_gets_one_updating_line_and_a_log_gets_plain_lines) {
    // 45.2 of 151.1 MB is 29.9 %, shown as 29: the percentage is cut, not rounded, while 8.6 s is
    // rounded to 9.
    EXPECT_EQ(TerminalProgress::line_for(
                  downloading("model.safetensors", 45'200'000, 151'100'000, 12.3e6, 8.6)),
              "model.safetensors  45.2 MB / 151.1 MB  29%  12.3 MB/s  9 s left");
    // A total of 0 leaves the percentage out, as there is nothing to divide by, and a missing time
    // left reads as stalled.
    EXPECT_EQ(TerminalProgress::line_for(downloading("vocab.json", 0, 0, 0, std::nullopt)),
              "vocab.json  0 B / 0 B  0.0 MB/s  stalled");
    // 65 s keeps its seconds, padded to two digits; 3,720 s drops them and shows hours and
    // minutes.
    const std::map<double, std::string> times = {
        {0.4, "0 s"}, {59.4, "59 s"}, {65, "1 min 05 s"}, {3600 + 120, "1 h 02 min"}};
    for (const auto& [seconds, text] : times) {
        EXPECT_EQ(TerminalProgress::describe_seconds(seconds), text);
    }

    const std::vector<DownloadSnapshot> pull = {
        downloading("config.json", 0, 2'000, 0, std::nullopt),
        step(DownloadState::verifying, "config.json"),
        downloading("model.safetensors", 2'000, 3'000'000, 1e6, 3),
        step(DownloadState::converting, "model-q8_0.gguf"),
        step(DownloadState::ready, ""),
    };
    std::ostringstream terminal;
    {
        // The first flag picks the updating line of a terminal, the second whether anything is
        // shown. The display is destroyed before the text is compared, so what it writes at its
        // end counts too.
        TerminalProgress display(terminal, true, true);
        for (const auto& s : pull) {
            display.show(s);
        }
    }
    // \r goes back to the start of the line and \x1b[K clears the rest of it, so the short
    // verifying line leaves no tail of the longer one before it. The ready step adds no text, and
    // the only newline comes last.
    EXPECT_EQ(terminal.str(),
              "\rconfig.json  0 B / 2.0 kB  0%  0.0 MB/s  stalled\x1b[K"
              "\rverifying config.json\x1b[K"
              "\rmodel.safetensors  2.0 kB / 3.0 MB  0%  1.0 MB/s  3 s left\x1b[K"
              "\rconverting model-q8_0.gguf\x1b[K\n");

    std::ostringstream log;
    {
        TerminalProgress display(log, false, true);
        for (const auto& s : pull) {
            display.show(s);
        }
    }
    // A log can't be redrawn, so each step is one line, with the file's size in place of the
    // moving numbers.
    EXPECT_EQ(log.str(),
              "downloading config.json (2.0 kB)\nverifying config.json\n"
              "downloading model.safetensors (3.0 MB)\nconverting model-q8_0.gguf\n");

    std::ostringstream quiet;
    {
        TerminalProgress display(quiet, true, false);
        for (const auto& s : pull) {
            display.show(s);
        }
    }
    EXPECT_EQ(quiet.str(), "");
}

// Sets variables for one test and puts the old values back.
class ScopedEnvironment final {
  public:
    explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            // The old value is copied before `set` runs, because the pointer from getenv may not
            // survive a setenv. No value stands for a variable that was unset, which differs from
            // an empty one.
            saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
            set(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            set(name, value);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    // An empty text is still set, not removed; the case with an empty HF_HUB_OFFLINE needs that
    // difference.
    static void set(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// Every variable the settings read, unset unless a case sets it.
std::map<std::string, std::optional<std::string>> hub_variables(
    const std::map<std::string, std::string>& set) {
    std::map<std::string, std::optional<std::string>> all;
    for (const char* name :
         {"HF_ENDPOINT", "HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HF_TOKEN_PATH", "HF_HOME",
          "XDG_CACHE_HOME", "HF_HUB_DISABLE_IMPLICIT_TOKEN", "HF_HUB_OFFLINE",
          "HF_HUB_DOWNLOAD_TIMEOUT", "HF_HUB_ETAG_TIMEOUT", "HF_HUB_DISABLE_PROGRESS_BARS"}) {
        all[name] = std::nullopt;
    }
    for (const auto& [name, value] : set) {
        all[name] = value;
    }
    return all;
}

TEST(HubSettingsTest, the_variables_mean_what_they_mean_to_the_hubs_own_client) {
    TempDir home;
    // Three token files with different contents, so the token read tells which place it came from.
    // Each ends in a newline that must not become part of the token.
    write_file(home / "token", "hf_from_login\n");
    write_file(home / "other-token", "hf_from_path\n");
    std::filesystem::create_directories(home / "huggingface");
    write_file(home / "huggingface" / "token", "hf_from_cache\n");

    {
        const ScopedEnvironment env(hub_variables({}));
        const auto s = server::HubSettings::from_environment();
        EXPECT_EQ(s.endpoint, "https://huggingface.co");
        EXPECT_FALSE(s.offline);
        EXPECT_EQ(s.download_timeout, 10s);
        EXPECT_EQ(s.metadata_timeout, 10s);
        EXPECT_TRUE(s.progress_bars);
    }
    {
        // Both slashes at the end of the endpoint are dropped, not just one.
        const ScopedEnvironment env(hub_variables({{"HF_ENDPOINT", "http://hub.internal:8080//"},
                                                   {"HF_HUB_DOWNLOAD_TIMEOUT", "30"},
                                                   {"HF_HUB_ETAG_TIMEOUT", "0"},
                                                   {"HF_HUB_DISABLE_PROGRESS_BARS", "yes"}}));
        const auto s = server::HubSettings::from_environment();
        EXPECT_EQ(s.endpoint, "http://hub.internal:8080");
        EXPECT_EQ(s.download_timeout, 30s);
        EXPECT_EQ(s.metadata_timeout, 10s);  // 0 is the default, as for the hub's client
        EXPECT_FALSE(s.progress_bars);
    }
    // Case does not matter for the words that mean yes. The empty text and 2 leave the hub online,
    // just like 0 and off.
    for (const auto& [value, offline] : std::map<std::string, bool>{{"1", true},
                                                                    {"ON", true},
                                                                    {"yes", true},
                                                                    {"True", true},
                                                                    {"0", false},
                                                                    {"off", false},
                                                                    {"", false},
                                                                    {"2", false}}) {
        const ScopedEnvironment env(hub_variables({{"HF_HUB_OFFLINE", value}}));
        EXPECT_EQ(server::HubSettings::from_environment().offline, offline) << value;
    }

    // The token: the variable, the older variable, the login's file.
    const std::string home_dir = home.path().string();
    // Each row changes the sources to show which one wins. HF_TOKEN_PATH beats the token file in
    // HF_HOME; with XDG_CACHE_HOME alone the file is looked for in its huggingface subfolder; and
    // the switch against implicit tokens leaves the token empty even with HF_TOKEN set.
    const std::vector<std::pair<std::map<std::string, std::string>, std::string>> tokens = {
        {{{"HF_TOKEN", "hf_env"}, {"HUGGING_FACE_HUB_TOKEN", "hf_old"}, {"HF_HOME", home_dir}},
         "hf_env"},
        {{{"HUGGING_FACE_HUB_TOKEN", "hf_old"}, {"HF_HOME", home_dir}}, "hf_old"},
        {{{"HF_HOME", home_dir}}, "hf_from_login"},
        {{{"HF_HOME", home_dir}, {"HF_TOKEN_PATH", home_dir + "/other-token"}}, "hf_from_path"},
        {{{"XDG_CACHE_HOME", home_dir}}, "hf_from_cache"},
        {{{"HF_TOKEN", "hf_env"}, {"HF_HUB_DISABLE_IMPLICIT_TOKEN", "1"}}, ""},
    };
    for (const auto& [vars, token] : tokens) {
        const ScopedEnvironment env(hub_variables(vars));
        EXPECT_EQ(server::HubSettings::from_environment().token, token) << token;
    }

    for (const auto& [name, value] :
         std::map<std::string, std::string>{{"HF_HUB_DOWNLOAD_TIMEOUT", "ten"},
                                            {"HF_HUB_ETAG_TIMEOUT", "1.5"},
                                            {"HF_ENDPOINT", "ftp://hub"}}) {
        const ScopedEnvironment env(hub_variables({{name, value}}));
        // The message must name the variable, so that the user knows which one to mend. An
        // exception of another type is not caught here and fails the test.
        try {
            server::HubSettings::from_environment();
            ADD_FAILURE() << name << "=" << value << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
    // This machine's own setting: longer than libcurl can wait, not an error.
    const ScopedEnvironment env(hub_variables({{"HF_HUB_ETAG_TIMEOUT", "1500000000"}}));
    EXPECT_EQ(server::HubSettings::from_environment().metadata_timeout, 1500000000s);
}

}  // namespace
}  // namespace tavaro::test
