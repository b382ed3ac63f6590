/*
 * Sends a recording to the speech service in chunks while it is still being made, so that less is
 * left to do after the stop. A watching thread reads new blocks, cuts them and adds the chunks to
 * the shared State; pool threads drain its queue and store each result beside its chunk. finish()
 * stops the watcher, adds the rest of the recording, waits for the chunks and returns their
 * results in index order. One mutex guards the queue, the counters and the chunk list, and it is
 * released during requests. The pool threads hold the State by shared pointer, so it can outlive
 * the LiveUpload.
 */
#include "pipeline/live_upload.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "core/worker_pool.h"
#include "pipeline/audio_chunks.h"
#include "pipeline/dictation_pipeline.h"
#include "pipeline/stt_rules.h"

namespace tavaro::pipeline {

// What the watching thread, the request threads and finish() share.
struct LiveUpload::State {
    // One piece of the recording with its answer. It owns its samples, as a request may still be
    // running after the LiveUpload is gone; they don't change once added, so a sender can read
    // them without the lock.
    struct Chunk {
        std::vector<float> samples;
        SpeechToText::ChunkResult result;
        std::exception_ptr error;
    };

    State(const net::ProxyServer& proxy, net::TokenSource tokens, Pass which, int rate,
          WorkerPool* workers)
        : stt(proxy, watch_tokens(std::move(tokens))),
          pass(which),
          sample_rate(rate),
          senders_pool(workers) {}

    // The token source is the one way a lapsed session shows itself.
    net::TokenSource watch_tokens(net::TokenSource tokens) {
        return [tokens = std::move(tokens), lapsed = lapsed](bool forced) {
            try {
                return tokens(forced);
            } catch (...) {
                lapsed->store(true);
                throw;
            }
        };
    }

    // Must stay declared above stt: members are initialised in this order, and stt's initialiser
    // calls watch_tokens, which copies this pointer.
    std::shared_ptr<std::atomic<bool>> lapsed = std::make_shared<std::atomic<bool>>(false);
    SpeechToText stt;
    const Pass pass;
    const int sample_rate;
    WorkerPool* const senders_pool;

    std::mutex mutex;
    std::condition_variable changed;
    bool stop_watching = false;
    bool abandoned = false;
    // A deque, so a request thread's reference to its chunk survives the
    // watcher appending the next one.
    std::deque<Chunk> chunks;
    std::deque<std::size_t> queue;  // ready to send, in index order
    std::vector<std::size_t> held;  // too quiet to send yet
    bool loud_seen = false;
    std::size_t sent = 0;
    std::size_t done = 0;
    std::size_t senders = 0;  // threads taking from the queue

    SpeechToText::ChunkResult run(std::size_t index, std::span<const float> samples) {
        return pass == Pass::english ? stt.transcribe_english_chunk(index, samples, sample_rate)
                                     : stt.transcribe_indic_chunk(index, samples, sample_rate);
    }

    // Sends chunks from the queue until it is empty. Called with the lock
    // held and `senders` already counting this thread; returns with the lock
    // held.
    void drain(std::unique_lock<std::mutex>& lock) {
        while (!abandoned && !queue.empty()) {
            const std::size_t index = queue.front();
            queue.pop_front();
            ++sent;
            Chunk& chunk = chunks[index];
            // The request runs without the lock, so the watcher and other senders can go on
            // meanwhile. An exception is kept in the chunk instead of leaving the thread: done
            // must go up either way, or finish() would wait for ever.
            lock.unlock();
            SpeechToText::ChunkResult result;
            std::exception_ptr error;
            try {
                result = run(index, chunk.samples);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            chunk.result = std::move(result);
            chunk.error = error;
            ++done;
            changed.notify_all();
        }
    }

    // Lock held. Hands the queue to senders of the pool, up to the limit;
    // finish() sends what no sender took.
    void start_senders(const std::shared_ptr<State>& self) {
        if (senders_pool == nullptr) {
            return;
        }
        // Senders are counted before they run, because drain expects that and the count bounds
        // this loop. Three queued chunks and no active sender give three posts, or fewer if the
        // limit is lower.
        while (senders < SpeechToText::kMaxParallelChunks && senders < queue.size()) {
            ++senders;
            const bool taken = senders_pool->post([self] {
                std::unique_lock lock(self->mutex);
                self->drain(lock);
                --self->senders;
                self->changed.notify_all();
            });
            // The pool didn't take the job, so the count is put back; finish() relies on it
            // reaching 0 to know that it has to send the queue itself.
            if (!taken) {
                --senders;
                return;
            }
        }
    }

    // Lock held. A new chunk joins the queue, or waits while every chunk so
    // far is too quiet for the recording to pass the quiet gate.
    void add(std::vector<float> samples, const std::shared_ptr<State>& self, bool release_all) {
        const bool loud = peak_level(samples) >= DictationPipeline::kQuietThreshold;
        const std::size_t index = chunks.size();
        chunks.push_back({std::move(samples), {index, {}, {}}, nullptr});
        // Even a loud chunk goes through held, which keeps the index order. With peaks of 0.02,
        // 0.03 and 0.2 the first two wait, and the third releases 0, 1 and 2 together; later
        // chunks then pass straight through, however quiet.
        held.push_back(index);
        if (loud || release_all) {
            loud_seen = true;
        }
        if (loud_seen) {
            queue.insert(queue.end(), held.begin(), held.end());
            held.clear();
            start_senders(self);
        }
    }
};

LiveUpload::LiveUpload(const net::ProxyServer& proxy, net::TokenSource tokens, BlockReader reader,
                       int sample_rate, Pass pass, LiveUploadOptions options)
    : pass_(pass),
      sample_rate_(sample_rate),
      reader_(std::move(reader)),
      options_(options),
      state_(std::make_shared<State>(proxy, std::move(tokens), pass, sample_rate, options.senders)),
      cutter_(sample_rate, options.cuts) {
    watcher_ = std::thread([this] { watch(); });
}

// Waits for the watcher, which uses this object, but not for requests under way: their threads
// hold the State themselves and take no further chunk once they see abandoned.
LiveUpload::~LiveUpload() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop_watching = true;
        state_->abandoned = true;
    }
    state_->changed.notify_all();
    if (watcher_.joinable()) {
        watcher_.join();
    }
}

void LiveUpload::take_blocks(AudioFrames& blocks) {
    blocks.clear();
    blocks_read_ = reader_(blocks_read_, blocks);
    for (const Block& block : blocks) {
        // pending_ holds the samples from pending_start_ on, and cuts are positions in the whole
        // recording. With pending_start_ at 400000, a cut at 720000 takes 320000 samples off the
        // front. The block is appended before feed() runs, as a cut may fall inside it.
        pending_.insert(pending_.end(), block.begin(), block.end());
        for (const std::size_t cut : cutter_.feed(block)) {
            const auto length = static_cast<std::ptrdiff_t>(cut - pending_start_);
            std::vector<float> chunk(pending_.begin(), pending_.begin() + length);
            pending_.erase(pending_.begin(), pending_.begin() + length);
            pending_start_ = cut;
            std::lock_guard lock(state_->mutex);
            state_->add(std::move(chunk), state_, false);
        }
    }
}

void LiveUpload::watch() {
    AudioFrames blocks;
    std::unique_lock lock(state_->mutex);
    while (!state_->stop_watching) {
        lock.unlock();
        try {
            take_blocks(blocks);
        } catch (const std::exception& e) {
            // Out of memory: what is not cut here is sent after the stop.
            log(std::string("Live chunking stopped: ") + e.what());
            lock.lock();
            return;
        }
        lock.lock();
        state_->changed.wait_for(lock, options_.poll, [this] { return state_->stop_watching; });
    }
}

// To be called once: a second call would add the rest of the recording again. The recording has to
// be the one the blocks came from, since the part already cut is skipped by position.
std::vector<SpeechToText::ChunkResult> LiveUpload::finish(std::span<const float> recording) {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop_watching = true;
    }
    state_->changed.notify_all();
    if (watcher_.joinable()) {
        watcher_.join();
    }
    // After the join pending_start_ can be read without a lock. The check is needed because
    // subspan() past the end is undefined; an equal size is fine and leaves an empty rest.
    if (recording.size() < pending_start_) {
        throw std::logic_error("the recording is shorter than its chunks sent while recording");
    }
    std::vector<std::vector<float>> rest;
    for (const auto piece : split_chunks(recording.subspan(pending_start_), sample_rate_)) {
        rest.emplace_back(piece.begin(), piece.end());
    }

    std::unique_lock lock(state_->mutex);
    for (auto& piece : rest) {
        // The pipeline passed the whole recording through its quiet gate.
        state_->add(std::move(piece), state_, true);
    }
    if (state_->chunks.empty()) {
        return {};
    }
    // Held chunks were released by the last add; a recording that ended
    // exactly at a cut releases them here.
    state_->loud_seen = true;
    state_->queue.insert(state_->queue.end(), state_->held.begin(), state_->held.end());
    state_->held.clear();
    state_->start_senders(state_);
    while (state_->done < state_->chunks.size()) {
        if (state_->senders == 0 && !state_->queue.empty()) {
            // No thread could be started: this one sends.
            ++state_->senders;
            state_->drain(lock);
            --state_->senders;
            continue;
        }
        state_->changed.wait(lock);
    }
    std::vector<SpeechToText::ChunkResult> results;
    results.reserve(state_->chunks.size());
    for (const auto& chunk : state_->chunks) {
        // All chunks are done by now, so if several failed, the exception of the lowest index is
        // the one thrown.
        if (chunk.error) {
            std::rethrow_exception(chunk.error);
        }
        results.push_back(chunk.result);
    }
    return results;
}

SpeechToText::Transcript LiveUpload::finish_english(std::span<const float> recording) {
    const auto results = finish(recording);
    std::vector<std::string> texts;
    std::vector<std::string> languages;
    for (const auto& r : results) {
        texts.push_back(r.text);
        languages.push_back(r.language);
    }
    return {join_chunk_texts(texts), pick_language(languages)};
}

std::string LiveUpload::finish_translation(std::span<const float> recording) {
    std::vector<std::string> texts;
    for (auto& r : finish(recording)) {
        texts.push_back(std::move(r.text));
    }
    return join_chunk_texts(texts);
}

std::vector<SpeechToText::Failure> LiveUpload::failures() const {
    return state_->stt.failures();
}

bool LiveUpload::session_lapsed() const {
    return state_->lapsed->load();
}

std::size_t LiveUpload::chunks_cut() const {
    std::lock_guard lock(state_->mutex);
    return state_->chunks.size();
}

std::size_t LiveUpload::chunks_sent() const {
    std::lock_guard lock(state_->mutex);
    return state_->sent;
}

// The limit on parallel chunks counts per upload, while this pool is shared by the uploads started
// here, hence twice the number. A pool given in the options is used in its place.
LiveUploadStarter::LiveUploadStarter(const net::ProxyServer& proxy, net::TokenSource tokens,
                                     const SettingsStore& settings, LiveUploadOptions options)
    : proxy_(proxy),
      tokens_(std::move(tokens)),
      settings_(settings),
      options_(options),
      senders_(std::make_unique<WorkerPool>("Chunk sender failed",
                                            2 * SpeechToText::kMaxParallelChunks)) {
    if (options_.senders == nullptr) {
        options_.senders = senders_.get();
    }
}

LiveUploadStarter::~LiveUploadStarter() {
    senders_->shut_down();
}

// A null result is a normal answer: the pipeline then sends the recording after the stop. The pass
// follows the output mode at this moment, and the pipeline asks serves() whether it still fits
// when the recording is processed.
std::shared_ptr<LiveUpload> LiveUploadStarter::recording_started(BlockReader reader,
                                                                 int sample_rate) {
    if (!settings_.get(settings::kIncrementalUpload)) {
        return nullptr;
    }
    const auto pass = settings_.get(settings::kOutputMode) == "translate"
                          ? LiveUpload::Pass::translate
                          : LiveUpload::Pass::english;
    try {
        return std::make_shared<LiveUpload>(proxy_, tokens_, std::move(reader), sample_rate, pass,
                                            options_);
    } catch (const std::exception& e) {
        // The recording goes on; its chunks are all sent after the stop.
        log(std::string("Could not start live chunking: ") + e.what());
        return nullptr;
    }
}

}  // namespace tavaro::pipeline
