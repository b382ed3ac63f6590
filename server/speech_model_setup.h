#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "server/background_pull.h"
#include "server/local_speech.h"
#include "server/model_store.h"
#include "server/server_options.h"

namespace tavaro::server {

// Puts the Whisper model that the options name in front of LocalSpeech. A
// model already on the disk is loaded at once (well under a second); one
// that must first be downloaded or converted is made ready on a thread of
// its own, while pocketsphinx answers. A model that cannot be had (no CPU
// support, offline, damaged) leaves pocketsphinx answering, with the
// reason in the log and in /capabilities.
class SpeechModelSetup final {
  public:
    SpeechModelSetup(LocalSpeech& speech, ModelStore& store, const ServerOptions& options);
    // Cancels a download under way and waits for the thread.
    ~SpeechModelSetup();
    SpeechModelSetup(const SpeechModelSetup&) = delete;
    SpeechModelSetup& operator=(const SpeechModelSetup&) = delete;

    void start();

  private:
    void prepare_in_background(const ResolvedModel& model);
    std::filesystem::path converted_file(const ResolvedModel& model) const;
    void load(const std::filesystem::path& gguf, const std::string& name);
    void give_up(const std::string& reason);

    LocalSpeech& speech_;
    ModelStore& store_;
    ServerOptions options_;
    std::optional<BackgroundPull> pull_;  // a hub model being fetched
    std::thread thread_;                  // a folder of the user's own being converted
};

}  // namespace tavaro::server
