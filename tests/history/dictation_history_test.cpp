/*
 * Runs DictationHistory on temporary directories with a real SQLite file and checks both halves of
 * what it stores: the rows from list() and the WAV files in history_audio. Records are built by
 * run(), passed to record(), and read back only after wait_idle(), because the write may still be
 * under way when record() returns. Settings decide whether an entry is stored and how long its
 * audio lasts, and a write also prunes old audio. The last test calls the WAV functions directly,
 * without a database.
 */
#include "history/dictation_history.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings_store.h"
#include "history/saved_audio.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using tavaro::pipeline::DictationOutcome;
using tavaro::pipeline::DictationRecord;
using tavaro::test::read_file;
using tavaro::test::TempDir;
namespace history = tavaro::history;
namespace settings = tavaro::settings;

namespace {

// Each sample depends on its time i / rate, so tones made at different rates describe the same
// wave and can be compared after resampling.
std::vector<float> tone(int rate, double seconds) {
    std::vector<float> s(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<float>(0.5 *
                                  std::sin(2 * 3.14159265 * 440 * static_cast<double>(i) / rate));
    }
    return s;
}

DictationRecord run(DictationOutcome outcome, int rate = 16000) {
    DictationRecord r;
    r.started_at = std::chrono::system_clock::now();
    r.duration = 1s;
    r.output_mode = "clean";
    r.hotkey_style = "Toggle";
    r.outcome = outcome;
    // Only a pasted run has text, so the retry test can tell the new entry from the failed one.
    r.final_text = outcome == DictationOutcome::pasted ? "Hello there." : "";
    // One second at any rate, to agree with duration: 48000 samples at 48 kHz, 16000 at the
    // default.
    r.audio = tone(rate, 1.0);
    r.sample_rate = rate;
    return r;
}

class DictationHistoryTest : public ::testing::Test {
  protected:
    TempDir dir_;
    tavaro::platform::FakeTokenProtector tokens_;
    // Built from dir_ and tokens_, so it has to be declared after them.
    tavaro::SettingsStore settings_{dir_ / "settings.json", tokens_};
    std::vector<std::string> log_;
    history::DictationHistory::Log logger() {
        // The line is copied because a string_view does not own its text. The callback points into
        // the fixture, which outlives the histories that the tests create as locals.
        return [this](std::string_view line) { log_.emplace_back(line); };
    }
};

}  // namespace

TEST_F(DictationHistoryTest, failed_speech_keeps_its_recording_others_follow_the_retention) {
    struct Case {
        const char* name;
        DictationOutcome outcome;
        std::int64_t hours;
        bool kept;
    };
    // The audio stays if speech failed or the retention is above zero. The first case has zero
    // hours and still keeps its file; the third differs only in outcome and loses it.
    for (const Case& c : {Case{"failed, no retention", DictationOutcome::speech_failed, 0, true},
                          Case{"pasted, 24 h", DictationOutcome::pasted, 24, true},
                          Case{"pasted, no retention", DictationOutcome::pasted, 0, false},
                          Case{"too quiet, no retention", DictationOutcome::too_quiet, 0, false}}) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case, so that one row and an empty or filled audio folder can
        // be put down to this case alone.
        TempDir data;
        settings_.set(settings::kHistoryAudioHours, c.hours);
        history::DictationHistory h(data.path(), settings_, logger());
        h.record(run(c.outcome, 48000));
        h.wait_idle();
        const auto rows = h.list();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].outcome, std::string(tavaro::pipeline::outcome_name(c.outcome)));
        EXPECT_EQ(rows[0].hotkey_style, "Toggle");
        EXPECT_EQ(!rows[0].audio_path.empty(), c.kept);
        // is_empty() throws when the path does not exist, so this also requires the folder to be
        // there when no audio was kept.
        EXPECT_EQ(std::filesystem::is_empty(data / "history_audio"), !c.kept);
        if (c.kept) {
            // 48 kHz float in, 16 kHz 16-bit mono out: 44 header bytes and
            // two per sample.
            const std::string wav = read_file(std::filesystem::path(rows[0].audio_path));
            EXPECT_EQ(wav.size(), 44u + 2u * 16000u);
            const auto back = h.recording_of(rows[0].id);
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(back->sample_rate, 16000);
            EXPECT_EQ(back->output_mode, "clean");
            // The id travels with the recording, which is what lets a retry name the entry it
            // replaces.
            EXPECT_EQ(back->history_id, rows[0].id);
            ASSERT_EQ(back->frames.size(), 1u);
            // Sample 4 at 16 kHz lies 0.25 ms in, where the 48 kHz input had sample 12; the value
            // is about 0.319. The tolerance leaves room for resampling and 16-bit rounding.
            EXPECT_NEAR(back->frames[0][4], tone(16000, 1.0)[4], 0.01);
        }
    }
}

TEST_F(DictationHistoryTest, history_off_keeps_nothing_and_deletes_nothing) {
    history::DictationHistory h(dir_.path(), settings_, logger());
    h.record(run(DictationOutcome::speech_failed));
    h.wait_idle();
    // Switched on a live object: the next two records are dropped, while the row and file written
    // before stay.
    settings_.set(settings::kHistoryEnabled, false);
    EXPECT_FALSE(h.keeps_history());
    h.record(run(DictationOutcome::speech_failed));
    h.record(run(DictationOutcome::pasted));
    h.wait_idle();
    const auto rows = h.list();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(rows[0].audio_path)));
}

TEST_F(DictationHistoryTest, a_retry_replaces_the_entry_and_lets_its_recording_age) {
    history::DictationHistory h(dir_.path(), settings_, logger());
    auto failed = run(DictationOutcome::speech_failed);
    // Twice the 24-hour retention, so only the failed outcome can protect the file from the prune
    // below.
    failed.started_at = std::chrono::system_clock::now() - 48h;
    failed.error = "Couldn't connect to server";
    h.record(failed);
    h.wait_idle();
    const auto id = h.list().at(0).id;
    const auto audio = std::filesystem::path(h.list().at(0).audio_path);
    // Two days old, still kept: it never reached text.
    h.prune_audio(std::chrono::system_clock::now());
    EXPECT_TRUE(std::filesystem::exists(audio));

    auto retry = run(DictationOutcome::pasted);
    // With this id set, record() updates the existing row instead of adding a second one. run()
    // stamped the retry with the current time, yet its audio is still dropped below, so the age
    // counts from the first dictation, 48 hours ago.
    retry.history_id = id;
    retry.stt_text = "hello there";
    retry.target_process = "/usr/bin/xterm";
    h.record(retry);
    h.wait_idle();
    const auto rows = h.list();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, id);
    EXPECT_EQ(rows[0].outcome, "pasted");
    EXPECT_EQ(rows[0].final_text, "Hello there.");
    // The failed attempt's message must not survive on an entry that now succeeded.
    EXPECT_EQ(rows[0].error, "");
    EXPECT_EQ(rows[0].target_process, "/usr/bin/xterm");
    // Transcribed now, and older than the 24 hours: gone at the prune the
    // write ran.
    EXPECT_EQ(rows[0].audio_path, "");
    EXPECT_FALSE(std::filesystem::exists(audio));
}

TEST_F(DictationHistoryTest, delete_and_clear_take_the_recordings_with_them) {
    history::DictationHistory h(dir_.path(), settings_, logger());
    for (int i = 0; i < 3; ++i) {
        // Failed speech keeps its audio whatever the retention, so each of the three rows has a
        // file to delete.
        h.record(run(DictationOutcome::speech_failed));
    }
    h.wait_idle();
    auto rows = h.list();
    ASSERT_EQ(rows.size(), 3u);
    h.remove(rows[0].id);
    // rows is a copy taken before the removal, so the path can still be read after its entry is
    // gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(rows[0].audio_path)));
    EXPECT_EQ(h.list().size(), 2u);
    h.clear();
    EXPECT_TRUE(h.list().empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "history_audio"));
}

TEST_F(DictationHistoryTest, an_unusable_database_leaves_dictation_working_without_history) {
    // Written by a newer Tavaro: left alone, so there is no history this run.
    {
        sqlite3* db = nullptr;
        // sqlite3_open() takes a UTF-8 file name, which u8string() gives on every platform.
        const std::u8string name = (dir_ / "history.sqlite3").u8string();
        ASSERT_EQ(sqlite3_open(reinterpret_cast<const char*>(name.c_str()), &db), SQLITE_OK);
        // Setting user_version writes the file header, so the history meets a real database with a
        // version it does not know.
        EXPECT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    history::DictationHistory h(dir_.path(), settings_, logger());
    EXPECT_FALSE(h.available());
    EXPECT_FALSE(h.keeps_history());
    // Callers need not check available() first: recording and waiting still return, and nothing is
    // stored.
    h.record(run(DictationOutcome::speech_failed));
    h.wait_idle();
    EXPECT_TRUE(h.list().empty());
    ASSERT_FALSE(log_.empty());
    EXPECT_TRUE(log_[0].starts_with("History unavailable: ")) << log_[0];
}

TEST_F(DictationHistoryTest, a_folder_in_the_databases_place_is_set_aside_with_a_notice) {
    std::filesystem::create_directories(dir_ / "history.sqlite3");
    history::DictationHistory h(dir_.path(), settings_, logger());
    // Unlike a database from a newer version, the obstacle is renamed and a new file is opened, so
    // history works in this run.
    EXPECT_TRUE(h.available());
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_[0],
              "History database is not a regular file; kept it as history.sqlite3.corrupt and "
              "started a new one");
}

TEST(SavedAudio, a_link_under_the_temporary_name_is_replaced_not_written_through) {
    TempDir dir;
    tavaro::test::write_file(dir / "elsewhere", "someone's file");
    std::error_code ec;
    // The link sits where write_saved_audio() puts its temporary file. Opening it for writing
    // would follow it and overwrite "elsewhere".
    std::filesystem::create_symlink(dir / "elsewhere", dir / "1.wav.tmp", ec);
    // Creating links can need a privilege, as on Windows, so a failure here skips the test.
    if (ec) {
        GTEST_SKIP() << "no symbolic links here: " << ec.message();
    }
    const auto samples = tone(16000, 0.5);
    history::write_saved_audio(dir / "1.wav", samples, 16000);
    EXPECT_EQ(read_file(dir / "elsewhere"), "someone's file");
    // All 8000 samples come back from 1.wav, so the save itself went through despite the link.
    EXPECT_EQ(history::read_saved_audio(dir / "1.wav").size(), samples.size());
}
