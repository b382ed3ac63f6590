#include "history/dictation_history.h"

#include <exception>
#include <set>
#include <system_error>
#include <utility>

#include "core/settings_store.h"
#include "history/saved_audio.h"

namespace tavaro::history {
namespace fs = std::filesystem;
namespace {

std::int64_t to_ms(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Compared both with new outcomes and with the outcome column of stored rows. If the text from
// outcome_name changed without this one, prune_audio would treat failed runs like the others and
// delete their recordings.
constexpr std::string_view kSpeechFailed = "speech failed";

fs::path from_utf8(const std::string& text) {
    // Going through u8string makes the path read the bytes as UTF-8; on Windows a plain char
    // string would be read in the system's code page.
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string to_utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

void remove_file(const std::string& path) {
    if (!path.empty()) {
        std::error_code ec;
        fs::remove(from_utf8(path), ec);
    }
}

}  // namespace

DictationHistory::DictationHistory(const fs::path& data_dir, SettingsStore& settings, Log log)
    : db_path_(data_dir / "history.sqlite3"),
      audio_dir_(data_dir / "history_audio"),
      settings_(settings),
      log_(std::move(log)) {
    try {
        store_ = std::make_unique<HistoryStore>(db_path_);
        if (store_->started_over()) {
            log_("History database " + store_->set_aside_reason() +
                 "; kept it as history.sqlite3.corrupt and started a new one");
        }
    } catch (const std::exception& e) {
        log_(std::string("History unavailable: ") + e.what());
    }
    std::error_code ec;
    fs::create_directories(audio_dir_, ec);
    fs::permissions(audio_dir_, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (store_) {
        try {
            prune_audio(std::chrono::system_clock::now());
        } catch (const std::exception& e) {
            log_(std::string("History audio clean-up failed: ") + e.what());
        }
    }
    writer_ = std::thread([this] { writer_loop(); });
}

DictationHistory::~DictationHistory() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // The loop returns only once the queue is empty, so this join also waits for the runs still
    // queued.
    writer_.join();
}

bool DictationHistory::keeps_history() const noexcept {
    try {
        return store_ != nullptr && settings_.get(settings::kHistoryEnabled);
    } catch (...) {
        return false;
    }
}

void DictationHistory::record(pipeline::DictationRecord record) noexcept {
    try {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(record));
        }
        wake_.notify_one();
    } catch (...) {
        // Out of memory for one queue entry: that run goes unrecorded.
    }
}

void DictationHistory::set_on_changed(std::function<void()> on_changed) {
    std::lock_guard lock(mutex_);
    on_changed_ = std::move(on_changed);
}

void DictationHistory::changed() {
    std::function<void()> notify;
    {
        std::lock_guard lock(mutex_);
        // Copied out so that the listener runs without the lock and may call record or
        // set_on_changed itself.
        notify = on_changed_;
    }
    if (notify) {
        notify();
    }
}

void DictationHistory::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void DictationHistory::writer_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        // The wait ends on stop_ or on a new entry, so an empty queue here means stop_ is set.
        // With entries left, the loop goes on writing them even after stop_.
        if (queue_.empty()) {
            return;
        }
        pipeline::DictationRecord record = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        try {
            write(record);
            prune_audio(std::chrono::system_clock::now());
        } catch (const std::exception& e) {
            log_(std::string("History write failed: ") + e.what());
        }
        // busy_ is still true here, so wait_idle returns only after the listener has run. The
        // listener must not call wait_idle itself: it would wait for its own thread.
        changed();
        lock.lock();
        busy_ = false;
        if (queue_.empty()) {
            idle_.notify_all();
        }
    }
}

bool DictationHistory::keep_audio(std::string_view outcome) const {
    return outcome == kSpeechFailed || settings_.get(settings::kHistoryAudioHours) > 0;
}

void DictationHistory::write(pipeline::DictationRecord& record) {
    if (!store_) {
        return;
    }
    HistoryEntry entry;
    entry.started_at_ms = to_ms(record.started_at);
    entry.duration_ms = record.duration.count();
    entry.output_mode = record.output_mode;
    entry.hotkey_style = record.hotkey_style;
    entry.target_process = record.target_process;
    entry.target_title = record.target_title;
    entry.stt_text = record.stt_text;
    entry.final_text = record.final_text;
    entry.outcome = std::string(pipeline::outcome_name(record.outcome));
    entry.error = record.error;

    // An id of 0 marks a new run; recording_of puts the entry's id into the recording of a retry.
    if (record.history_id != 0) {
        // A retry rewrites its entry even with history switched off: the
        // user asked for it from the history itself.
        const auto old = store_->find(record.history_id);
        if (!old) {
            return;  // deleted while the retry ran
        }
        // A retry keeps the id, start time and recording of its entry, so it stays at its place in
        // the list. Once the retry no longer ends as a failed speech pass, the prune that follows
        // this write applies the normal retention to its recording.
        entry.id = old->id;
        entry.started_at_ms = old->started_at_ms;
        entry.audio_path = old->audio_path;
        if (entry.target_process.empty() && entry.target_title.empty()) {
            entry.target_process = old->target_process;
            entry.target_title = old->target_title;
        }
        store_->update(entry);
        return;
    }
    if (!settings_.get(settings::kHistoryEnabled)) {
        return;
    }
    // The recording goes first and the row names it, so no reader ever
    // sees an entry whose recording is still being written.
    if (!record.audio.empty() && keep_audio(entry.outcome)) {
        // The counter separates runs that started in the same millisecond: 5000-0.wav and
        // 5000-1.wav.
        const fs::path file = audio_dir_ / (std::to_string(entry.started_at_ms) + "-" +
                                            std::to_string(next_file_++) + ".wav");
        try {
            write_saved_audio(file, record.audio, record.sample_rate);
            entry.audio_path = to_utf8(file);
        } catch (const std::exception& e) {
            // The entry is still added, with an empty audio_path, so a failed recording does not
            // cost the text.
            log_(std::string("Saving the recording for history failed: ") + e.what());
        }
    }
    try {
        store_->add(entry);
    } catch (...) {
        // Without its row nothing would name the file, so it goes before the error reaches the
        // writer loop.
        remove_file(entry.audio_path);
        throw;
    }
}

void DictationHistory::prune_audio(std::chrono::system_clock::time_point now) {
    if (!store_) {
        return;
    }
    const std::int64_t hours = settings_.get(settings::kHistoryAudioHours);
    // With 24 hours and now at 100,000,000 ms the cutoff is 100,000,000 - 86,400,000 = 13,600,000.
    // A run started at 13,599,999 loses its recording, one started at 13,600,000 keeps it. With 0
    // hours or less, only failed speech passes keep theirs.
    const std::int64_t cutoff = to_ms(now) - hours * 3'600'000;
    std::set<fs::path> kept;
    for (const HistoryEntry& e : store_->with_audio()) {
        if (e.outcome != kSpeechFailed && (hours <= 0 || e.started_at_ms < cutoff)) {
            // The file goes before the path in the row. If the run ends in between, the row still
            // names the file and the next prune takes it up again.
            remove_file(e.audio_path);
            store_->set_audio_path(e.id, "");
        } else {
            // Only file names are kept and compared, so another spelling of the folder's path does
            // not make a named recording look stray.
            kept.insert(from_utf8(e.audio_path).filename());
        }
    }
    // Files no entry names: left by a write that stopped half-way, or by an
    // entry deleted while its retry ran.
    std::error_code ec;
    for (fs::directory_iterator it(audio_dir_, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file() && !kept.contains(it->path().filename())) {
            std::error_code remove_ec;
            fs::remove(it->path(), remove_ec);
        }
    }
}

std::vector<HistoryEntry> DictationHistory::list(std::string_view search) const {
    return store_ ? store_->list(search) : std::vector<HistoryEntry>{};
}

std::optional<HistoryEntry> DictationHistory::find(std::int64_t id) const {
    return store_ ? store_->find(id) : std::nullopt;
}

void DictationHistory::remove(std::int64_t id) {
    if (!store_) {
        return;
    }
    if (const auto e = store_->find(id)) {
        // The path is known only from the row, so the file has to go before the row does.
        remove_file(e->audio_path);
    }
    store_->remove(id);
}

void DictationHistory::clear() {
    if (!store_) {
        return;
    }
    store_->clear();
    std::error_code ec;
    for (fs::directory_iterator it(audio_dir_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code remove_ec;
        fs::remove(it->path(), remove_ec);
    }
}

std::optional<pipeline::Recording> DictationHistory::recording_of(std::int64_t id) const {
    const auto e = find(id);
    if (!e || e->audio_path.empty()) {
        return std::nullopt;
    }
    pipeline::Recording r;
    r.frames.push_back(read_saved_audio(from_utf8(e->audio_path)));
    r.sample_rate = kSavedAudioRate;
    // This id makes write() update the entry instead of adding a second one.
    r.history_id = id;
    r.output_mode = e->output_mode;
    return r;
}

}  // namespace tavaro::history
