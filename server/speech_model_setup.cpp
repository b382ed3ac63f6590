/*
 * Brings the configured speech model into service, by the shortest route its state on disk allows.
 * start() loads a converted file directly when there is one; otherwise prepare_in_background()
 * downloads or converts first and then calls the same load(). Failures on either route end in
 * give_up(), which records the reason instead of passing the exception on. Progress is published
 * through LocalSpeech::report(), and a loaded engine is handed over with use(). The background
 * work calls back into this object, so the destructor must finish it before the members go.
 */
#include "server/speech_model_setup.h"

#include <chrono>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "server/model_conversion.h"
#include "server/request_log.h"
#include "server/whisper/speech_recognizer.h"

namespace tavaro::server {

namespace {

std::string seconds_since(std::chrono::steady_clock::time_point start) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    // Integer division cuts to tenths without rounding: 1270 ms gives "1.2 s".
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

// A folder of the user's own gets its converted file in the models folder,
// under a name made from its path, so the folder itself is never written.
std::string folder_key(const std::filesystem::path& folder) {
    // Made canonical first, so that different spellings of one path, such as a relative one or one
    // through a symlink, lead to the same converted file.
    const std::string text = std::filesystem::weakly_canonical(folder).string();
    return "local-" + std::to_string(std::hash<std::string>{}(text));
}

}  // namespace

SpeechModelSetup::SpeechModelSetup(LocalSpeech& speech, ModelStore& store,
                                   const ServerOptions& options)
    : speech_(speech), store_(store), options_(options) {}

SpeechModelSetup::~SpeechModelSetup() {
    // Both kinds of background work hold `this`, so they end here while speech_ and store_ can
    // still be used. A folder conversion has no cancel signal: the join lasts until it has run
    // through.
    pull_.reset();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void SpeechModelSetup::start() {
    const std::string& asked = options_.speech_model;
    if (asked == "none") {
        speech_.report(LocalSpeech::State::off, "");
        return;
    }
    speech_.report(LocalSpeech::State::waiting, asked);
    // Checked before anything is resolved or fetched, so a processor that cannot run the model
    // costs no download.
    if (!whisper::cpu_supported()) {
        give_up(
            "this processor lacks the AVX2, FMA and F16C instructions the speech model "
            "needs");
        return;
    }
    ResolvedModel model;
    try {
        model = store_.resolve(asked);
    } catch (const std::exception& e) {
        give_up(e.what());
        return;
    }
    // What is already on the disk loads now, before the first request.
    const std::filesystem::path gguf = converted_file(model);
    // With an error code the lookup does not throw; a path that cannot be examined counts as not
    // converted yet.
    std::error_code ec;
    if (std::filesystem::is_regular_file(gguf, ec)) {
        try {
            load(gguf, model.name.empty() ? asked : model.name);
            return;
        } catch (const std::exception& e) {
            // For this kind converted_file() returns the user's own file, so it must not reach the
            // remove() below, and there is no source to convert it from again.
            if (model.kind == ResolvedModel::Kind::gguf_file) {
                give_up(e.what());
                return;
            }
            // A converted file that does not load is made again from the
            // verified hub files.
            log_line("speech model " + asked + ": " + e.what() + "; converting it again");
            std::filesystem::remove(gguf, ec);
        }
    }
    // Offline, a model that is not there cannot come: said at once rather
    // than after a thread has found it out.
    if (model.kind == ResolvedModel::Kind::hub_name && !model.installed && store_.hub().offline) {
        give_up(model.name + " is not installed in " + store_.models_dir().string() +
                ", and HF_HUB_OFFLINE is set: pull it once with network access");
        return;
    }
    prepare_in_background(model);
}

void SpeechModelSetup::prepare_in_background(const ResolvedModel& model) {
    if (model.kind == ResolvedModel::Kind::hub_name) {
        speech_.report(LocalSpeech::State::downloading, model.name);
        PullOptions options;
        options.weights = options_.speech_weights;
        const ModelConverter convert = model_converter(options_.speech_weights);
        // The name is captured by value: `model` refers to a local of start(), which may have
        // returned by the time the converter runs. Wrapping the converter lets the state change
        // from downloading to converting at the right moment.
        options.convert = [this, convert, name = model.name](const std::filesystem::path& hub,
                                                             const std::filesystem::path& out) {
            speech_.report(LocalSpeech::State::converting, name);
            convert(hub, out);
        };
        pull_.emplace(
            store_, model.name, std::move(options),
            [this, gguf = converted_file(model), name = model.name](const StoredModel&) {
                // A failed load is caught inside the callback, so it becomes a reported state like
                // a failed pull does.
                try {
                    load(gguf, name);
                } catch (const std::exception& e) {
                    give_up(e.what());
                }
            },
            [this](const std::string& reason) { give_up(reason); });
        return;
    }
    // A folder of the user's own, converted once into the models folder.
    try {
        // The model is copied into the thread for the same lifetime reason as above. The inner try
        // is needed because an exception leaving a thread function would terminate the server; the
        // outer one handles only a thread that cannot be started.
        thread_ = std::thread([this, model] {
            try {
                const std::filesystem::path gguf = converted_file(model);
                speech_.report(LocalSpeech::State::converting, options_.speech_model);
                log_line("speech model " + model.path.string() + ": converting it to " +
                         gguf.string());
                std::filesystem::create_directories(gguf.parent_path());
                model_converter(options_.speech_weights)(model.path, gguf);
                load(gguf, model.path.filename().string());
            } catch (const std::exception& e) {
                give_up(e.what());
            }
        });
    } catch (const std::system_error& e) {
        give_up(std::string("no thread to prepare the speech model: ") + e.what());
    }
}

// Gives the place of the GGUF file whether or not it exists yet. The file name depends on the
// chosen weights, so changing that option looks for a different file and does not pick up the
// earlier conversion.
std::filesystem::path SpeechModelSetup::converted_file(const ResolvedModel& model) const {
    const std::string file = ModelStore::gguf_file_name(options_.speech_weights);
    switch (model.kind) {
        case ResolvedModel::Kind::gguf_file:
            return model.path;
        case ResolvedModel::Kind::hub_folder:
            return store_.models_dir() / folder_key(model.path) / file;
        case ResolvedModel::Kind::hub_name:
            break;
    }
    return model.path / file;
}

// Throws when the model cannot be loaded, and each caller decides what follows. The engine is
// passed to use() only once it is fully built, so a failure before that replaces nothing.
void SpeechModelSetup::load(const std::filesystem::path& gguf, const std::string& name) {
    const auto started = std::chrono::steady_clock::now();
    speech_.report(LocalSpeech::State::loading, name);
    auto model = whisper::load_model(gguf);
    const SpeechThreads plan =
        plan_speech_threads(static_cast<int>(std::thread::hardware_concurrency()),
                            options_.stt_workers, options_.speech_threads);
    // A negative stt_queue asks for a queue sized by the plan: 2 workers give 8 places. Zero is
    // kept as given.
    const int queue = options_.stt_queue >= 0 ? options_.stt_queue : 4 * plan.workers;
    auto engine = std::make_shared<WhisperSpeech>(std::move(model), name, plan.workers,
                                                  plan.threads, queue, options_.speech_languages);
    speech_.use(std::move(engine));
    store_.set_active(name);
    log_line("speech model " + name + " loaded in " + seconds_since(started) + ": " +
             std::to_string(plan.workers) + " decoders of " + std::to_string(plan.threads) +
             " threads answer /stt-en and /stt");
}

// Reports under the name from the options, since a failure can come before the model is resolved.
// The log mentions pocketsphinx only when a fallback is there to answer.
void SpeechModelSetup::give_up(const std::string& reason) {
    speech_.report(LocalSpeech::State::failed, options_.speech_model, reason);
    log_line("speech model " + options_.speech_model + " not used: " + reason +
             (speech_.has_fallback() ? "; pocketsphinx answers /stt-en" : ""));
}

}  // namespace tavaro::server
