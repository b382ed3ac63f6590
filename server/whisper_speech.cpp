#include "server/whisper_speech.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "server/wav_audio.h"

namespace tavaro::server {

namespace {

constexpr int kModelRate = 16000;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

SpeechThreads plan_speech_threads(int cores, int workers_asked, int threads_asked) {
    cores = std::max(1, cores);
    SpeechThreads plan;
    plan.threads = threads_asked > 0 ? threads_asked : std::min(cores, 4);
    plan.workers = workers_asked > 0 ? workers_asked : std::max(1, cores / plan.threads);
    return plan;
}

std::string recognizer_language(const std::string& language_code) {
    std::string code = lower(language_code.substr(0, language_code.find('-')));
    // The app names Odia "od-IN"; the model knows it as "or".
    if (code == "od") {
        code = "or";
    }
    return whisper::language_name(code).empty() ? std::string() : code;
}

WhisperSpeech::WhisperSpeech(std::shared_ptr<const whisper::Model> model, std::string model_name,
                             int workers, int threads, int max_waiting,
                             std::vector<std::string> detect_among)
    : model_(std::move(model)),
      model_name_(std::move(model_name)),
      threads_(std::max(1, threads)),
      detect_among_(std::move(detect_among)),
      recognizers_([m = model_] { return std::make_unique<whisper::Recognizer>(m); }, workers,
                   max_waiting) {
    // The first recogniser is made now, so that a model that loads but
    // cannot run is refused at start rather than at the first dictation.
    recognizers_.add(std::make_unique<whisper::Recognizer>(model_));
}

SttAnswer WhisperSpeech::transcribe(const SttRequest& request) {
    whisper::RecognitionOptions options;
    options.threads = threads_;
    options.detect_among = detect_among_;
    // /stt names its language and task; /stt-en may force a language.
    const bool other_languages = !request.mode.empty();
    if (other_languages) {
        options.task =
            request.mode == "translate" ? whisper::Task::translate : whisper::Task::transcribe;
        options.language = recognizer_language(request.language_code);
        if (options.language.empty()) {
            throw SpeechRequestError("\"language_code\" " + request.language_code +
                                     " is not a language this speech model knows");
        }
        // Translate is asked for with the target, English: the speaker's own
        // language is the model's to find.
        if (options.task == whisper::Task::translate && options.language == "en") {
            options.language.clear();
        }
        // The second pass for an Indian language wants that language's own
        // script, which the app then romanizes as it needs.
        options.native_script = options.task == whisper::Task::transcribe;
    } else if (!request.language.empty()) {
        if (whisper::language_name(request.language).empty()) {
            throw SpeechRequestError("\"language\" " + request.language +
                                     " is not a language this speech model knows");
        }
        options.language = request.language;
    }

    const MonoAudio audio = decode_wav(request.audio);
    const std::vector<float> samples = resample(audio.samples, audio.sample_rate, kModelRate);
    SttAnswer answer;
    if (samples.empty()) {
        answer.no_speech_prob = 1.0;
        answer.language = other_languages ? request.language_code : std::string();
        return answer;
    }
    const auto recognizer = recognizers_.acquire();
    const whisper::Recognition result = recognizer->recognize(samples, options);
    answer.transcript = result.text;
    answer.no_speech_prob = result.no_speech_prob;
    // /stt-en reports the language by name ("hindi"), as the app's table of
    // Indian languages expects; /stt echoes the code it was asked for.
    answer.language =
        other_languages ? request.language_code : whisper::language_name(result.language);
    return answer;
}

}  // namespace tavaro::server
