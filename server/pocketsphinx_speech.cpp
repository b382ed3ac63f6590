#include "server/pocketsphinx_speech.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <mutex>
#include <span>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "server/speech_pieces.h"
#include "server/wav_audio.h"

namespace tavaro::server {

struct PocketsphinxSpeech::Decoder {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* ps = nullptr;
    ~Decoder() {
        if (ps) {
            ps_free(ps);
        }
        if (config) {
            cmd_ln_free_r(config);
        }
    }
};

namespace {

constexpr int kRecogniserRate = 16000;
// Below about this much speech per decoder, splitting saves less than the
// context lost at a cut.
constexpr double kSecondsPerPiece = 2.0;
// Decoders kept ready once speech is asked for: one dictation sends up to
// three chunks at once, and each may want a helper.
constexpr int kWarmDecoders = 4;

std::string require_file(const std::filesystem::path& p) {
    if (!std::filesystem::exists(p)) {
        throw std::runtime_error("pocketsphinx model file missing: " + p.string() +
                                 " (install pocketsphinx-en-us or pass --sphinx-model)");
    }
    return p.string();
}

// One utterance on one decoder: the recogniser's own lower-case words.
std::string decode(ps_decoder_t* ps, std::span<const int16_t> pcm) {
    if (ps_start_utt(ps) < 0) {
        throw std::runtime_error("pocketsphinx could not start an utterance");
    }
    if (ps_process_raw(ps, pcm.data(), pcm.size(), FALSE, TRUE) < 0) {
        ps_end_utt(ps);
        throw std::runtime_error("pocketsphinx failed while decoding");
    }
    if (ps_end_utt(ps) < 0) {
        throw std::runtime_error("pocketsphinx could not end the utterance");
    }
    int32 score = 0;
    const char* hyp = ps_get_hyp(ps, &score);
    return hyp != nullptr ? std::string(hyp) : std::string();
}

}  // namespace

std::string tidy_hypothesis(const std::string& hyp) {
    std::istringstream in(hyp);
    std::string word, out;
    while (in >> word) {
        if (word == "i" || word.rfind("i'", 0) == 0) {
            word[0] = 'I';
        }
        if (out.empty()) {
            word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        } else {
            out += ' ';
        }
        out += word;
    }
    return out;
}

std::unique_ptr<PocketsphinxSpeech::Decoder> PocketsphinxSpeech::load(
    const std::string& model_dir) {
    auto decoder = std::make_unique<Decoder>();
    const std::filesystem::path dir(model_dir);
    const std::string hmm = require_file(dir / "en-us");
    const std::string lm = require_file(dir / "en-us.lm.bin");
    const std::string dict = require_file(dir / "cmudict-en-us.dict");
    // The library's log is one process-wide file that "-logfn" would reopen
    // at each load, under the feet of decoders already writing to it; it is
    // switched off once instead.
    static std::once_flag quiet;
    std::call_once(quiet, [] { err_set_logfp(nullptr); });
    decoder->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                                  "-dict", dict.c_str(), nullptr);
    if (decoder->config == nullptr) {
        throw std::runtime_error("pocketsphinx refused its configuration");
    }
    decoder->ps = ps_init(decoder->config);
    if (decoder->ps == nullptr) {
        throw std::runtime_error("pocketsphinx could not load the model in " + model_dir);
    }
    return decoder;
}

PocketsphinxSpeech::PocketsphinxSpeech(const std::string& model_dir, int workers, int max_waiting)
    : decoders_([model_dir] { return load(model_dir); }, workers, max_waiting) {
    decoders_.add(load(model_dir));
}

PocketsphinxSpeech::~PocketsphinxSpeech() {
    if (warm_.joinable()) {
        warm_.join();
    }
}

SttAnswer PocketsphinxSpeech::transcribe(const SttRequest& request) {
    const MonoAudio audio = decode_wav(request.audio);
    const std::vector<float> mono16k = resample(audio.samples, audio.sample_rate, kRecogniserRate);
    const std::vector<int16_t> pcm = to_int16(mono16k);

    SttAnswer answer;
    answer.language = "english";
    // Whisper-style: the probability that the chunk holds no speech, here
    // from how much of it is voiced (half a second or more counts as speech).
    answer.no_speech_prob =
        std::clamp(1.0 - voiced_seconds(mono16k, kRecogniserRate) / 0.5, 0.0, 1.0);
    if (pcm.empty()) {
        return answer;
    }

    // Decoders idle beside this request's own share its pauses, so that a
    // long chunk is recognised in pieces side by side; a busy server
    // decodes it whole, as one utterance.
    std::call_once(warm_once_, [this] {
        try {
            warm_ = std::thread([this] { decoders_.prepare(kWarmDecoders); });
        } catch (const std::system_error&) {
            // Decoders then load as the load needs them.
        }
    });
    std::vector<DecoderPool<Decoder>::Lease> leases;
    leases.push_back(decoders_.acquire());
    for (std::size_t wanted =
             static_cast<std::size_t>(voiced_seconds(mono16k, kRecogniserRate) / kSecondsPerPiece);
         leases.size() < wanted;) {
        auto lease = decoders_.try_acquire();
        if (!lease) {
            break;
        }
        leases.push_back(std::move(*lease));
    }
    std::vector<std::size_t> bounds = {0};
    for (const std::size_t cut : pause_split_points(mono16k, kRecogniserRate, leases.size())) {
        bounds.push_back(cut);
    }
    bounds.push_back(pcm.size());
    const std::size_t pieces = bounds.size() - 1;
    std::vector<std::string> texts(pieces);
    std::vector<std::exception_ptr> errors(pieces);
    const auto decode_piece = [&](std::size_t i) {
        try {
            texts[i] = decode(leases[i]->ps, std::span<const int16_t>(pcm).subspan(
                                                 bounds[i], bounds[i + 1] - bounds[i]));
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < pieces; ++i) {
        try {
            helpers.emplace_back(decode_piece, i);
        } catch (const std::system_error&) {
            decode_piece(i);
        }
    }
    decode_piece(0);
    for (auto& t : helpers) {
        t.join();
    }
    std::string joined;
    for (std::size_t i = 0; i < pieces; ++i) {
        if (errors[i]) {
            std::rethrow_exception(errors[i]);
        }
        if (!texts[i].empty()) {
            joined += (joined.empty() ? "" : " ") + texts[i];
        }
    }
    answer.transcript = tidy_hypothesis(joined);
    return answer;
}

}  // namespace tavaro::server
