/*
 * Turns 16 kHz mono samples into text by running Whisper's encoder and decoder as ggml graphs on
 * the CPU. Recognizer forwards to Engine, whose recognize() walks the audio window by window: mel
 * features, one encoder pass that fills the cross-attention caches, one decoder pass over the
 * start token, then decode_window() for the text. The order matters, since each decoder pass reads
 * caches that earlier passes of the same window wrote. Graph memory, caches, logits and thread
 * counts are members reused by each pass, so one Engine can serve only one call at a time.
 */
#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <ggml.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string_view>

#include "server/whisper/log_mel.h"
#include "server/whisper/model.h"
#include "server/whisper/repetition_guard.h"
#include "server/whisper/speech_recognizer.h"

namespace tavaro::whisper {
namespace {

// Sizes both the graphs and graph_meta_, the memory they are built in, so a larger graph needs
// only this number raised.
constexpr int kMaxNodes = 8192;
// With the start token and at most three prompt tokens, a window uses up to 1 + 3 + 224 = 228
// decoder positions, well inside a context of 448.
constexpr int kMaxNewTokens = 224;
// Timestamps are steps of 20 ms; the first may come within 1 s.
constexpr size_t kMaxInitialTimestamp = 50;
// 20 ms at 16 kHz: 16000 * 0.02 = 320.
constexpr size_t kSamplesPerTimestamp = 320;
// Audio up to this length decodes without timestamps, exactly as the
// reference's short-form decoding does. Longer audio decodes with them, as
// Whisper's own transcribe() does: without, a window full of speech tends
// to end after its first sentence, and a window cannot resume where the
// last complete segment ended.
constexpr size_t kMaxPlainSamples = 15 * 16000;
// Models up to this width (tiny, base) decode on one thread.
constexpr int kSmallState = 512;
constexpr float kNormEps = 1e-5F;
// A later window shorter than this is left out: Whisper answers a sliver of
// audio with an invented word.
constexpr size_t kMinTailSamples = LogMel::kSampleRate / 5;
// Tried in this order until a decode comes out without a loop. Low values stay close to the greedy
// choice, higher ones let less likely tokens through.
constexpr float kFallbackTemperatures[] = {0.2F, 0.4F, 0.6F, 0.8F, 1.0F};
// Fixed, so that the same audio and options draw the same random numbers on each run.
constexpr uint32_t kSamplingSeed = 20240611;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Has the signature of ggml's abort callback; returning true stops a running graph, which
// compute() then turns into Cancelled. A null pointer is normal here: it means the caller passed
// no cancel flag.
bool cancel_requested(void* data) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(data);
    return cancel != nullptr && cancel->load();
}

// Covers the stretches between graph runs, when ggml is not polling cancel_requested.
void check_cancel(const RecognitionOptions& options) {
    if (options.cancel != nullptr && options.cancel->load()) {
        throw Cancelled();
    }
}

// ggml_norm works along the first dimension, so x has to be [state, n]. The scale w and shift b
// hold one value per state channel and are broadcast over the n positions.
ggml_tensor* layer_norm(ggml_context* ctx, ggml_tensor* x, ggml_tensor* w, ggml_tensor* b) {
    return ggml_add(ctx, ggml_mul(ctx, ggml_norm(ctx, x, kNormEps), w), b);
}

// ggml_mul_mat multiplies along the first dimension of both operands: w [in, out] and x [in, n]
// give [out, n]. A null b leaves out the bias, as for the key projections.
ggml_tensor* linear(ggml_context* ctx, ggml_tensor* x, ggml_tensor* w, ggml_tensor* b) {
    ggml_tensor* y = ggml_mul_mat(ctx, w, x);
    return b != nullptr ? ggml_add(ctx, y, b) : y;
}

// ggml_conv_1d stores its unfolded input as F16; the reference computes in
// F32, so unfold in F32 here.
ggml_tensor* conv_1d(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* bias, ggml_tensor* x,
                     int stride) {
    // The padding of 1 matters for the length. With a kernel 3 wide, stride 1 keeps 3000 frames at
    // 3000, and stride 2 gives (3000 + 2 - 3) / 2 + 1 = 1500.
    ggml_tensor* cols = ggml_im2col(ctx, kernel, x, stride, 0, 1, 0, 1, 0, false, GGML_TYPE_F32);
    // Each column of cols is one unfolded input patch, so the convolution becomes a single matrix
    // product of patches and flattened kernels.
    ggml_tensor* y =
        ggml_mul_mat(ctx, ggml_reshape_2d(ctx, cols, cols->ne[0], cols->ne[1]),
                     ggml_reshape_2d(ctx, kernel, kernel->ne[0] * kernel->ne[1], kernel->ne[2]));
    // y: [time, channels]
    return ggml_add(ctx, y, ggml_reshape_2d(ctx, bias, 1, bias->ne[0]));
}

// q: [head_dim, n_q, heads]; k: [head_dim, n_k, heads]; v: [n_k, head_dim,
// heads]. Returns [state, n_q].
ggml_tensor* attend(ggml_context* ctx, ggml_tensor* q, ggml_tensor* k, ggml_tensor* v, int head_dim,
                    int causal_past) {
    ggml_tensor* scores = ggml_mul_mat(ctx, k, q);
    // A causal_past of zero or more means self-attention: query i may look at keys 0 to
    // causal_past + i. With 1 past position and 3 new tokens, the first sees keys 0-1, the second
    // 0-2 and the third 0-3. A negative value turns the mask off, as cross-attention needs.
    if (causal_past >= 0) {
        scores = ggml_diag_mask_inf(ctx, scores, causal_past);
    }
    // The softmax runs over the keys, the first dimension of scores. Dividing by the root of
    // head_dim is folded into it as a scale: 64 gives 0.125.
    scores = ggml_soft_max_ext(ctx, scores, nullptr, 1.0F / std::sqrt(static_cast<float>(head_dim)),
                               0.0F);
    ggml_tensor* out = ggml_mul_mat(ctx, v, scores);  // [head_dim, n_q, heads]
    // Puts the heads of one position next to each other again. The copy is needed because a
    // permuted tensor is not contiguous, and ggml_reshape_2d requires that.
    out = ggml_cont(ctx, ggml_permute(ctx, out, 0, 2, 1, 3));
    return ggml_reshape_2d(ctx, out, out->ne[0] * out->ne[1], out->ne[2]);
}

// [state, n] -> [head_dim, n, heads]
ggml_tensor* split_heads(ggml_context* ctx, ggml_tensor* x, int head_dim, int heads) {
    // head_dim * heads must equal the first dimension of x, or the reshape fails. The result is a
    // view in permuted order, not a copy.
    return ggml_permute(ctx, ggml_reshape_3d(ctx, x, head_dim, heads, x->ne[1]), 0, 2, 1, 3);
}

// [state, n] -> [n, head_dim, heads], contiguous
ggml_tensor* split_heads_transposed(ggml_context* ctx, ggml_tensor* x, int head_dim, int heads) {
    // Values are stored with the key axis first because attend() multiplies them by the scores
    // along that axis.
    return ggml_cont(
        ctx, ggml_permute(ctx, ggml_reshape_3d(ctx, x, head_dim, heads, x->ne[1]), 1, 2, 0, 3));
}

// The outcome of one decoding attempt. The end token is not stored, timestamps are. When looped is
// set, the repeated tokens are still in the list and the caller decides what to cut.
struct WindowDecode {
    std::vector<int> tokens;
    bool looped = false;
};

// Tokens are bytes, not characters: a decode cut short (a loop cut, the
// window's token limit) or a script-bound one that starts on a token of
// continuation bytes can leave a character half written. Only whole,
// well-formed UTF-8 sequences are kept.
std::string whole_characters(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        size_t len = 0;
        // Bounds for the second byte only, which some lead bytes narrow; later bytes may be
        // anything from 0x80 to 0xBF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c < 0x80) {
            // Lead bytes 0xC0 and 0xC1 match no branch, as they could only begin overlong forms of
            // ASCII. Stray continuation bytes and leads above 0xF4 also keep len at 0.
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            // After 0xE0 a second byte below 0xA0 would be an overlong form, and after 0xED one
            // above 0x9F would be a UTF-16 surrogate.
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            // The same for four bytes: 0xF0 needs at least 0x90 to avoid overlong forms, and 0xF4
            // at most 0x8F to stay within U+10FFFF.
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        }
        // The length test comes first, so the loop below cannot read past the end when the string
        // stops in the middle of a character.
        bool whole = len > 0 && i + len <= bytes.size();
        for (size_t k = 1; whole && k < len; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            whole = k == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        }
        if (whole) {
            out.append(bytes, i, len);
            i += len;
        } else {
            // Skips one byte, not len, so that a good character right after a broken one survives:
            // in E0 A4 41 the first two bytes are dropped one at a time and the letter 41 is kept.
            ++i;
        }
    }
    return out;
}

// Whisper's rules for decoding with timestamps: they come in pairs that
// close and open segments, never go back, the first one comes at once and
// within the first second, and a timestamp wins whenever all of them
// together are likelier than the best text token.
void apply_timestamp_rules(std::vector<float>& logits, const std::vector<int>& tokens,
                           const SpecialTokens& special) {
    const float minus_inf = -std::numeric_limits<float>::infinity();
    const auto begin = static_cast<size_t>(special.timestamp_begin);
    // Bars the half-open id range [from, to). Both ends are clamped to the vocabulary, so a bound
    // beyond it is harmless.
    const auto suppress = [&](size_t from, size_t to) {
        std::fill(logits.begin() + static_cast<std::ptrdiff_t>(std::min(from, logits.size())),
                  logits.begin() + static_cast<std::ptrdiff_t>(std::min(to, logits.size())),
                  minus_inf);
    };
    // This token announces text without timestamps, which would contradict the mode being decoded.
    logits[static_cast<size_t>(special.no_timestamps)] = minus_inf;
    const size_t n = tokens.size();
    const bool last_was_timestamp = n >= 1 && tokens[n - 1] >= special.timestamp_begin;
    // Counts as true when there are fewer than two tokens, so the single opening timestamp of a
    // window is treated like a finished pair and text comes next.
    const bool penultimate_was_timestamp = n < 2 || tokens[n - 2] >= special.timestamp_begin;
    if (last_was_timestamp) {
        if (penultimate_was_timestamp) {
            // Two timestamps in a row have closed one segment and opened the next, so a third is
            // barred.
            suppress(begin, logits.size());
        } else {
            // A timestamp after text has closed a segment. Text is barred, but eot lies just
            // outside the range, so the decoder may either end or open the next segment.
            suppress(0, static_cast<size_t>(special.eot));
        }
    }
    // Only the latest timestamp matters, because this rule has already kept the earlier ones from
    // exceeding it.
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
        if (*it >= special.timestamp_begin) {
            const auto last = static_cast<size_t>(*it);
            // Right after a closing timestamp the next one may repeat it, since a segment can open
            // where the last one ended. Otherwise it must be later: after 2.00 s the earliest is
            // 2.02 s, so no segment has zero length.
            suppress(begin, last_was_timestamp && !penultimate_was_timestamp ? last : last + 1);
            break;
        }
    }
    // Leaves the 51 timestamps from 0.00 s to 1.00 s for the first token; eot is barred along with
    // the text.
    if (n == 0) {
        suppress(0, begin);
        suppress(begin + kMaxInitialTimestamp + 1, logits.size());
    }
    // Both ranges must be non-empty, which needs timestamp_begin above 0 and below the vocabulary
    // size; max_element on an empty range returns its end, which cannot be read.
    const float top_text =
        *std::max_element(logits.begin(), logits.begin() + static_cast<std::ptrdiff_t>(begin));
    const float top_time =
        *std::max_element(logits.begin() + static_cast<std::ptrdiff_t>(begin), logits.end());
    // With no timestamp left there is nothing to compare, and subtracting minus infinity from
    // itself below would give NaN.
    if (top_time == minus_inf) {
        return;
    }
    // Adds up the timestamps' probabilities in log space, relative to the largest so that exp
    // cannot overflow. Three timestamps at 1.0 each come to 1.0 + ln 3 = 2.10 and beat a text
    // token at 2.0, though none of them does alone. The logits need no normalising, as the same
    // constant would be on both sides.
    double sum = 0;
    for (size_t i = begin; i < logits.size(); ++i) {
        sum += std::exp(static_cast<double>(logits[i] - top_time));
    }
    if (static_cast<double>(top_time) + std::log(sum) > static_cast<double>(top_text)) {
        suppress(0, begin);
    }
}

// Strips ASCII white space only; a string of nothing else becomes empty.
std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\n\r");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\n\r");
    return s.substr(first, last - first + 1);
}

}  // namespace

class Recognizer::Engine {
  public:
    explicit Engine(std::shared_ptr<const Model> model);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Recognition recognize(std::span<const float> samples, const RecognitionOptions& options);
    size_t memory_bytes() const;

  private:
    void release();
    // The graph builders only describe the computation inside ctx. Nothing runs until the graph
    // has been allocated and handed to compute().
    ggml_cgraph* encoder_graph(ggml_context* ctx) const;
    ggml_cgraph* decoder_graph(ggml_context* ctx, int n_tokens, int n_past) const;
    ggml_context* graph_context();
    void compute(ggml_cgraph* graph, const RecognitionOptions& options);
    void encode(const RecognitionOptions& options);
    const std::vector<float>& decode(std::span<const int> tokens, int n_past,
                                     const RecognitionOptions& options);
    WindowDecode decode_window(std::span<const int> prompt, bool timestamps, float temperature,
                               std::mt19937& rng, const RecognitionOptions& options,
                               const std::vector<int>* foreign);

    // Must stay declared before mel_, whose constructor arguments are read through it. Holding the
    // pointer also keeps the weights alive that the graphs refer to.
    std::shared_ptr<const Model> model_;
    LogMel mel_;
    ggml_backend_t backend_ = nullptr;
    // Holds only the headers of the cache tensors; their data is in state_buffer_ and outlives
    // each graph.
    ggml_context* state_ctx_ = nullptr;
    ggml_backend_buffer_t state_buffer_ = nullptr;
    // One column per decoder position. The caches are not cleared between windows: a pass reads
    // only the positions up to its own last token, and those have been rewritten by then.
    std::vector<ggml_tensor*> self_k_;  // [state, n_text_ctx] per decoder layer
    std::vector<ggml_tensor*> self_v_;
    std::vector<ggml_tensor*> cross_k_;  // [head_dim, n_audio_ctx, heads]
    std::vector<ggml_tensor*> cross_v_;  // [n_audio_ctx, head_dim, heads]
    // Separate allocators, so that switching between encoder and decoder does not disturb the
    // space reserved for the other.
    ggml_gallocr_t encoder_alloc_ = nullptr;
    ggml_gallocr_t decoder_alloc_ = nullptr;
    // Backing memory for whichever graph is being built. A new graph context overwrites the
    // previous one, so only one may be in use at a time.
    std::vector<uint8_t> graph_meta_;
    std::vector<float> features_;
    // decode() returns a reference to this, so the next decode() replaces what an earlier caller
    // was given.
    std::vector<float> logits_;
    // Per language: the text tokens that cannot be part of a text in its
    // script, kept out of a native-script transcript.
    const std::vector<int>& foreign_tokens(const std::string& language);
    // A std::map keeps its elements in place when others are added, so the references that
    // foreign_tokens() returns stay valid.
    std::map<std::string, std::vector<int>> foreign_tokens_;
    int threads_ = 1;
    int decoder_threads_ = 1;
};

namespace {

// Where a script's letters sit in UTF-8: three-byte scripts by their lead
// byte and the range of the second byte, two-byte ones by the lead byte.
struct ScriptBytes {
    unsigned char lead_first;
    unsigned char lead_last;
    unsigned char second_first = 0x80;
    unsigned char second_last = 0xBF;
};

std::optional<ScriptBytes> script_bytes(std::string_view code) {
    struct Entry {
        std::string_view codes;
        ScriptBytes bytes;
    };
    static constexpr Entry kScripts[] = {
        {"hi mr ne sa", {0xE0, 0xE0, 0xA4, 0xA5}},  // Devanagari U+0900-097F
        {"bn as", {0xE0, 0xE0, 0xA6, 0xA7}},        // Bengali
        {"pa", {0xE0, 0xE0, 0xA8, 0xA9}},           // Gurmukhi
        {"gu", {0xE0, 0xE0, 0xAA, 0xAB}},           // Gujarati
        {"or", {0xE0, 0xE0, 0xAC, 0xAD}},           // Oriya
        {"ta", {0xE0, 0xE0, 0xAE, 0xAF}},           // Tamil
        {"te", {0xE0, 0xE0, 0xB0, 0xB1}},           // Telugu
        {"kn", {0xE0, 0xE0, 0xB2, 0xB3}},           // Kannada
        {"ml", {0xE0, 0xE0, 0xB4, 0xB5}},           // Malayalam
        {"si", {0xE0, 0xE0, 0xB6, 0xB7}},           // Sinhala
        {"ur ar fa ps sd", {0xD8, 0xDB}},           // Arabic U+0600-06FF
    };
    for (const Entry& e : kScripts) {
        // Walks the space-separated codes and compares whole ones. For "hi mr ne sa" it tests [0,
        // 2), then starts again at 3; for the last code find() returns npos and min() turns that
        // into the end of the list.
        for (size_t at = 0; at < e.codes.size();) {
            const size_t end = std::min(e.codes.find(' ', at), e.codes.size());
            if (e.codes.substr(at, end - at) == code) {
                return e.bytes;
            }
            at = end + 1;
        }
    }
    return std::nullopt;
}

// Whether a token can be part of a text in the script: ASCII that is not a
// letter (spaces, digits, punctuation), letters of the script, and
// continuation bytes, which a token may start with when a character is
// split across tokens. Without a known range, anything but Latin letters.
bool fits_script(const std::string& bytes, const std::optional<ScriptBytes>& script) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
                return false;
            }
            continue;
        }
        // Also passes the trailing bytes of characters whose lead byte was accepted further up.
        if (c < 0xC0) {
            continue;
        }
        if (!script) {
            // U+00C0-U+024F: the accented Latin letters.
            if (c >= 0xC3 && c <= 0xC9) {
                return false;
            }
            continue;
        }
        // Rejects letters of other scripts, and also symbols whose lead byte is outside the range,
        // such as a curly quote starting with 0xE2 in a Devanagari text.
        if (c < script->lead_first || c > script->lead_last) {
            return false;
        }
        // The Indic scripts share the lead byte 0xE0, so the second byte has to tell them apart:
        // E0 A4 95 fits Hindi, E0 A6 95 is Bengali and does not. A lead byte at the very end of a
        // token cannot be checked and is accepted.
        if (c >= 0xE0 && i + 1 < bytes.size()) {
            const auto second = static_cast<unsigned char>(bytes[i + 1]);
            if (second < script->second_first || second > script->second_last) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// Sets up everything that lasts as long as the engine: backend, caches, allocators and graph
// memory. A destructor does not run for an object whose constructor throws, so the checks here
// free what exists before they throw.
Recognizer::Engine::Engine(std::shared_ptr<const Model> model)
    : model_(std::move(model)),
      mel_(model_->n_fft, model_->hop_length, model_->params.n_mels, model_->mel_filters) {
    const HyperParams& p = model_->params;
    backend_ = ggml_backend_cpu_init();
    if (backend_ == nullptr) {
        throw std::runtime_error("cannot start ggml's CPU backend");
    }
    // Four cache tensors per decoder layer: keys and values for self-attention and for
    // cross-attention.
    const size_t tensors = static_cast<size_t>(p.n_text_layer) * 4;
    // The last field, no_alloc, keeps tensor data out of this context, so room for the headers is
    // enough.
    const ggml_init_params state_params{ggml_tensor_overhead() * (tensors + 1), nullptr, true};
    state_ctx_ = ggml_init(state_params);
    if (state_ctx_ == nullptr) {
        ggml_backend_free(backend_);
        throw std::runtime_error("cannot set up the decoder's caches");
    }
    const int head_dim = p.n_text_state / p.n_text_head;
    for (int l = 0; l < p.n_text_layer; ++l) {
        self_k_.push_back(
            ggml_new_tensor_2d(state_ctx_, GGML_TYPE_F32, p.n_text_state, p.n_text_ctx));
        self_v_.push_back(
            ggml_new_tensor_2d(state_ctx_, GGML_TYPE_F32, p.n_text_state, p.n_text_ctx));
        cross_k_.push_back(
            ggml_new_tensor_3d(state_ctx_, GGML_TYPE_F32, head_dim, p.n_audio_ctx, p.n_text_head));
        cross_v_.push_back(
            ggml_new_tensor_3d(state_ctx_, GGML_TYPE_F32, p.n_audio_ctx, head_dim, p.n_text_head));
    }
    // Gives all cache tensors their memory in one backend buffer, so they must all have been
    // created by now.
    state_buffer_ = ggml_backend_alloc_ctx_tensors(state_ctx_, backend_);
    encoder_alloc_ = ggml_gallocr_new(ggml_backend_get_default_buffer_type(backend_));
    decoder_alloc_ = ggml_gallocr_new(ggml_backend_get_default_buffer_type(backend_));
    graph_meta_.resize(ggml_tensor_overhead() * kMaxNodes +
                       ggml_graph_overhead_custom(kMaxNodes, false));
    if (state_buffer_ == nullptr || encoder_alloc_ == nullptr || decoder_alloc_ == nullptr) {
        release();
        throw std::runtime_error("not enough memory for a speech decoder");
    }
    // Reserving the largest graphs up front keeps every later step from
    // reallocating.
    bool reserved = false;
    {
        ggml_context* ctx = graph_context();
        reserved = ggml_gallocr_reserve(encoder_alloc_, encoder_graph(ctx));
        // Frees the context but not graph_meta_, which the engine owns, so the next graph can be
        // built in the same memory.
        ggml_free(ctx);
    }
    if (reserved) {
        ggml_context* ctx = graph_context();
        // The worst case for the decoder: 4 tokens is more than any prompt here has, and with
        // n_text_ctx - 4 before them attention spans the whole cache.
        reserved = ggml_gallocr_reserve(decoder_alloc_, decoder_graph(ctx, 4, p.n_text_ctx - 4));
        ggml_free(ctx);
    }
    if (!reserved) {
        release();
        throw std::runtime_error("not enough memory for a speech decoder's work buffers");
    }
}

Recognizer::Engine::~Engine() {
    release();
}

// Resets each pointer after freeing it, so it can be called on a half-built engine and more than
// once. The backend goes last, after the buffers and allocators that were made from it.
void Recognizer::Engine::release() {
    if (decoder_alloc_ != nullptr) {
        ggml_gallocr_free(decoder_alloc_);
        decoder_alloc_ = nullptr;
    }
    if (encoder_alloc_ != nullptr) {
        ggml_gallocr_free(encoder_alloc_);
        encoder_alloc_ = nullptr;
    }
    if (state_buffer_ != nullptr) {
        ggml_backend_buffer_free(state_buffer_);
        state_buffer_ = nullptr;
    }
    if (state_ctx_ != nullptr) {
        ggml_free(state_ctx_);
        state_ctx_ = nullptr;
    }
    if (backend_ != nullptr) {
        ggml_backend_free(backend_);
        backend_ = nullptr;
    }
}

// The caller must ggml_free the context. As no_alloc is set, tensors get headers only, and the
// data addresses are assigned later by one of the allocators.
ggml_context* Recognizer::Engine::graph_context() {
    const ggml_init_params params{graph_meta_.size(), graph_meta_.data(), true};
    ggml_context* ctx = ggml_init(params);
    if (ctx == nullptr) {
        throw std::runtime_error("cannot set up a ggml graph context");
    }
    return ctx;
}

ggml_cgraph* Recognizer::Engine::encoder_graph(ggml_context* ctx) const {
    const HyperParams& p = model_->params;
    const Weights& w = model_->weights;
    const int head_dim = p.n_audio_state / p.n_audio_head;
    ggml_cgraph* graph = ggml_new_graph_custom(ctx, kMaxNodes, false);

    // Two mel frames per encoder position, since the second convolution has a stride of 2: 3000
    // frames become 1500 positions.
    ggml_tensor* mel = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 2 * p.n_audio_ctx, p.n_mels);
    // encode() finds the tensor again by this name. Marking it as an input gives it memory of its
    // own that can be filled before the graph runs.
    ggml_set_name(mel, "mel");
    ggml_set_input(mel);

    ggml_tensor* x = ggml_gelu_erf(ctx, conv_1d(ctx, w.conv1_w, w.conv1_b, mel, 1));
    x = ggml_gelu_erf(ctx, conv_1d(ctx, w.conv2_w, w.conv2_b, x, 2));
    // The convolutions return [time, state], while the layers and the position table work on
    // [state, time].
    x = ggml_add(ctx, ggml_cont(ctx, ggml_transpose(ctx, x)), w.encoder_positions);  // [state, ctx]

    // Each layer normalises first and adds its result back to x, once for attention and once for
    // the feed-forward part. No mask is passed, so each audio position attends to all others.
    for (const LayerWeights& layer : w.encoder) {
        ggml_tensor* h = layer_norm(ctx, x, layer.attn_ln_w, layer.attn_ln_b);
        ggml_tensor* q = linear(ctx, h, layer.attn.q_w, layer.attn.q_b);
        ggml_tensor* k = linear(ctx, h, layer.attn.k_w, nullptr);
        ggml_tensor* v = linear(ctx, h, layer.attn.v_w, layer.attn.v_b);
        // One fused pass per head instead of a 1500 x 1500 score matrix
        // written out and read back three times.
        ggml_tensor* a =
            ggml_flash_attn_ext(ctx, split_heads(ctx, q, head_dim, p.n_audio_head),
                                split_heads(ctx, k, head_dim, p.n_audio_head),
                                split_heads(ctx, v, head_dim, p.n_audio_head), nullptr,
                                1.0F / std::sqrt(static_cast<float>(head_dim)), 0.0F, 0.0F);
        // ggml_flash_attn_ext returns [head_dim, heads, n], so the heads already lie side by side
        // and no permute is needed before joining them.
        a = ggml_reshape_2d(ctx, a, p.n_audio_state, a->ne[2]);
        x = ggml_add(ctx, x, linear(ctx, a, layer.attn.out_w, layer.attn.out_b));
        h = layer_norm(ctx, x, layer.mlp_ln_w, layer.mlp_ln_b);
        h = ggml_gelu_erf(ctx, linear(ctx, h, layer.fc1_w, layer.fc1_b));
        x = ggml_add(ctx, x, linear(ctx, h, layer.fc2_w, layer.fc2_b));
    }
    x = layer_norm(ctx, x, w.encoder_ln_w, w.encoder_ln_b);

    // Every decoder step attends to the same audio: its keys and values are
    // computed here, once per window.
    const int text_head_dim = p.n_text_state / p.n_text_head;
    for (size_t l = 0; l < w.decoder.size(); ++l) {
        const AttentionWeights& cross = w.decoder[l].cross;
        ggml_tensor* k = linear(ctx, x, cross.k_w, nullptr);
        ggml_tensor* v = linear(ctx, x, cross.v_w, cross.v_b);
        // Nothing in the graph reads these copies, so each must be added explicitly or it would
        // not run. They are the encoder's only lasting result; its output x is not kept.
        ggml_build_forward_expand(
            graph, ggml_cpy(ctx, split_heads(ctx, k, text_head_dim, p.n_text_head), cross_k_[l]));
        ggml_build_forward_expand(
            graph, ggml_cpy(ctx, split_heads_transposed(ctx, v, text_head_dim, p.n_text_head),
                            cross_v_[l]));
    }
    return graph;
}

ggml_cgraph* Recognizer::Engine::decoder_graph(ggml_context* ctx, int n_tokens, int n_past) const {
    const HyperParams& p = model_->params;
    const Weights& w = model_->weights;
    const int state = p.n_text_state;
    const int heads = p.n_text_head;
    const int head_dim = state / heads;
    // Must not exceed n_text_ctx, or the views below would reach past the end of the caches.
    const int n_all = n_past + n_tokens;
    ggml_cgraph* graph = ggml_new_graph_custom(ctx, kMaxNodes, false);

    ggml_tensor* tokens = ggml_new_tensor_1d(ctx, GGML_TYPE_I32, n_tokens);
    ggml_set_name(tokens, "tokens");
    ggml_set_input(tokens);
    ggml_tensor* positions = ggml_new_tensor_1d(ctx, GGML_TYPE_I32, n_tokens);
    ggml_set_name(positions, "positions");
    ggml_set_input(positions);

    ggml_tensor* x = ggml_add(ctx, ggml_get_rows(ctx, w.token_embedding, tokens),
                              ggml_get_rows(ctx, w.decoder_positions, positions));
    const size_t f32 = sizeof(float);
    for (size_t l = 0; l < w.decoder.size(); ++l) {
        const LayerWeights& layer = w.decoder[l];
        ggml_tensor* h = layer_norm(ctx, x, layer.attn_ln_w, layer.attn_ln_b);
        ggml_tensor* q = linear(ctx, h, layer.attn.q_w, layer.attn.q_b);
        ggml_tensor* k = linear(ctx, h, layer.attn.k_w, nullptr);
        ggml_tensor* v = linear(ctx, h, layer.attn.v_w, layer.attn.v_b);
        // Byte offset of the first new position in the cache: 4 past tokens at a width of 384 give
        // 4 * 384 * 4 = 6144.
        const size_t offset = static_cast<size_t>(n_past) * static_cast<size_t>(state) * f32;
        // The new keys and values must be written before attention reads the cache. The views
        // below do not depend on these copies as far as ggml can tell; only adding the copies to
        // the graph first guarantees the order.
        ggml_build_forward_expand(graph, ggml_cpy(ctx, k,
                                                  ggml_view_2d(ctx, self_k_[l], state, n_tokens,
                                                               self_k_[l]->nb[1], offset)));
        ggml_build_forward_expand(graph, ggml_cpy(ctx, v,
                                                  ggml_view_2d(ctx, self_v_[l], state, n_tokens,
                                                               self_v_[l]->nb[1], offset)));
        // Reads the cache as [head_dim, n_all, heads] without copying: the step between positions
        // is a full row, the step between heads is head_dim floats. With 64 values per head, head
        // 1 starts 256 bytes into each row.
        ggml_tensor* keys = ggml_view_3d(ctx, self_k_[l], head_dim, n_all, heads, self_k_[l]->nb[1],
                                         head_dim * f32, 0);
        // Puts the key axis first, as attend() expects of values. The copy is needed because
        // ggml_mul_mat does not take a transposed first operand.
        ggml_tensor* values =
            ggml_cont(ctx, ggml_permute(ctx,
                                        ggml_view_3d(ctx, self_v_[l], head_dim, n_all, heads,
                                                     self_v_[l]->nb[1], head_dim * f32, 0),
                                        1, 0, 2, 3));
        ggml_tensor* a =
            attend(ctx, split_heads(ctx, q, head_dim, heads), keys, values, head_dim, n_past);
        x = ggml_add(ctx, x, linear(ctx, a, layer.attn.out_w, layer.attn.out_b));

        h = layer_norm(ctx, x, layer.cross_ln_w, layer.cross_ln_b);
        q = linear(ctx, h, layer.cross.q_w, layer.cross.q_b);
        // Uses the keys and values that encoder_graph() stored for this window. With -1 there is
        // no mask, so each token may attend to the entire audio.
        a = attend(ctx, split_heads(ctx, q, head_dim, heads), cross_k_[l], cross_v_[l], head_dim,
                   -1);
        x = ggml_add(ctx, x, linear(ctx, a, layer.cross.out_w, layer.cross.out_b));

        h = layer_norm(ctx, x, layer.mlp_ln_w, layer.mlp_ln_b);
        h = ggml_gelu_erf(ctx, linear(ctx, h, layer.fc1_w, layer.fc1_b));
        x = ggml_add(ctx, x, linear(ctx, h, layer.fc2_w, layer.fc2_b));
    }
    x = layer_norm(ctx, x, w.decoder_ln_w, w.decoder_ln_b);
    // Only the last position's next token is needed.
    ggml_tensor* last =
        ggml_view_2d(ctx, x, state, 1, x->nb[1], static_cast<size_t>(n_tokens - 1) * x->nb[1]);
    // The embedding table is [state, vocab], so this product scores the last position against each
    // token and gives one logit per id.
    ggml_tensor* logits = ggml_mul_mat(ctx, w.token_embedding, last);
    ggml_set_name(logits, "logits");
    // Keeps the allocator from reusing this memory, so decode() can still read it after the graph
    // has run.
    ggml_set_output(logits);
    ggml_build_forward_expand(graph, logits);
    return graph;
}

void Recognizer::Engine::compute(ggml_cgraph* graph, const RecognitionOptions& options) {
    const ggml_status status = ggml_backend_graph_compute(backend_, graph);
    // The abort callback stopped the graph, which is the caller's wish and not a failure, so it
    // gets its own exception.
    if (status == GGML_STATUS_ABORTED) {
        throw Cancelled();
    }
    if (status != GGML_STATUS_SUCCESS) {
        throw std::runtime_error("the speech model's computation failed (ggml status " +
                                 std::to_string(static_cast<int>(status)) + ")");
    }
    // Catches a cancel request that came too late for the callback to see.
    check_cancel(options);
}

// Expects features_ to hold this window's mel features and leaves its result in cross_k_ and
// cross_v_. It must run before any decode() for the window.
void Recognizer::Engine::encode(const RecognitionOptions& options) {
    ggml_context* ctx = graph_context();
    try {
        ggml_cgraph* graph = encoder_graph(ctx);
        // Allocation has to come before the input is set, because the mel tensor has no memory
        // until then.
        if (!ggml_gallocr_alloc_graph(encoder_alloc_, graph)) {
            throw std::runtime_error("not enough memory for the speech encoder");
        }
        // Set before each run, because encoder and decoder share the backend but use different
        // thread counts.
        ggml_backend_cpu_set_n_threads(backend_, threads_);
        ggml_backend_tensor_set(ggml_graph_get_tensor(graph, "mel"), features_.data(), 0,
                                features_.size() * sizeof(float));
        compute(graph, options);
    } catch (...) {
        // The context is a raw handle, so it has to be freed by hand on the way out, also when a
        // cancelled run throws.
        ggml_free(ctx);
        throw;
    }
    ggml_free(ctx);
}

// Runs tokens at positions n_past onwards and returns the logits for the token after the last one.
// Positions 0 to n_past - 1 must already be in the self-attention cache; later ones are ignored,
// so calling again with a smaller n_past rewinds the decoder.
const std::vector<float>& Recognizer::Engine::decode(std::span<const int> tokens, int n_past,
                                                     const RecognitionOptions& options) {
    const int n = static_cast<int>(tokens.size());
    ggml_context* ctx = graph_context();
    try {
        ggml_cgraph* graph = decoder_graph(ctx, n, n_past);
        if (!ggml_gallocr_alloc_graph(decoder_alloc_, graph)) {
            throw std::runtime_error("not enough memory for the speech decoder");
        }
        std::vector<int32_t> ids(tokens.begin(), tokens.end());
        std::vector<int32_t> positions(tokens.size());
        for (int i = 0; i < n; ++i) {
            // Continues the numbering of the cached tokens: a prompt of 3 after 1 past token gets
            // positions 1, 2 and 3.
            positions[static_cast<size_t>(i)] = n_past + i;
        }
        ggml_backend_cpu_set_n_threads(backend_, decoder_threads_);
        ggml_backend_tensor_set(ggml_graph_get_tensor(graph, "tokens"), ids.data(), 0,
                                ids.size() * sizeof(int32_t));
        ggml_backend_tensor_set(ggml_graph_get_tensor(graph, "positions"), positions.data(), 0,
                                positions.size() * sizeof(int32_t));
        compute(graph, options);
        logits_.resize(static_cast<size_t>(model_->params.n_vocab));
        ggml_backend_tensor_get(ggml_graph_get_tensor(graph, "logits"), logits_.data(), 0,
                                logits_.size() * sizeof(float));
    } catch (...) {
        ggml_free(ctx);
        throw;
    }
    ggml_free(ctx);
    return logits_;
}

const std::vector<int>& Recognizer::Engine::foreign_tokens(const std::string& language) {
    auto it = foreign_tokens_.find(language);
    if (it == foreign_tokens_.end()) {
        const auto script = script_bytes(language);
        std::vector<int> ids;
        // Stops at eot, so the end token and the other special tokens after it are never treated
        // as foreign.
        for (int id = 0; id < model_->special.eot; ++id) {
            if (!fits_script(model_->token_bytes[static_cast<size_t>(id)], script)) {
                ids.push_back(id);
            }
        }
        // The scan over the vocabulary happens once per language; later calls return the stored
        // list.
        it = foreign_tokens_.emplace(language, std::move(ids)).first;
    }
    return it->second;
}

// Makes one attempt at the window's text. It starts at position 1 each time, overwriting the cache
// of an earlier attempt, so retries need neither the encoder nor the start token again.
WindowDecode Recognizer::Engine::decode_window(std::span<const int> prompt, bool timestamps,
                                               float temperature, std::mt19937& rng,
                                               const RecognitionOptions& options,
                                               const std::vector<int>* foreign) {
    const Model& m = *model_;
    const float minus_inf = -std::numeric_limits<float>::infinity();
    WindowDecode out;
    // Position 0 holds <|startoftranscript|> from the language pass.
    int n_past = 1;
    // A copy on purpose: the rules below write into the logits, and the next decode() reuses its
    // own vector.
    std::vector<float> logits = decode(prompt, n_past, options);
    n_past += static_cast<int>(prompt.size());
    std::vector<double> probabilities(logits.size());
    for (int step = 0; step < kMaxNewTokens; ++step) {
        for (const int id : m.suppress_tokens) {
            logits[static_cast<size_t>(id)] = minus_inf;
        }
        if (step == 0) {
            for (const int id : m.begin_suppress_tokens) {
                logits[static_cast<size_t>(id)] = minus_inf;
            }
        }
        if (foreign != nullptr) {
            for (const int id : *foreign) {
                logits[static_cast<size_t>(id)] = minus_inf;
            }
        }
        // Comes after the other bans, because the rules weigh timestamps against the best text
        // token, and a token already ruled out must not count.
        if (timestamps) {
            apply_timestamp_rules(logits, out.tokens, m.special);
        }
        // The greedy choice; on a tie the lowest id wins.
        int token =
            static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
        if (temperature > 0.0F) {
            const float top = logits[static_cast<size_t>(token)];
            double total = 0;
            for (size_t i = 0; i < logits.size(); ++i) {
                // Measured from the top logit, so the exponent is never positive and cannot
                // overflow; barred tokens get exactly 0. A token 2 below the top weighs exp(-10),
                // about 0.00005, at temperature 0.2, but exp(-2), about 0.14, at 1.0.
                probabilities[i] = std::exp(static_cast<double>(logits[i] - top) / temperature);
                total += probabilities[i];
            }
            // Drawn by hand rather than with <random>'s distributions, whose
            // algorithms differ between standard libraries.
            double u = static_cast<double>(rng() >> 8) / static_cast<double>(1U << 24) * total;
            // u lies in [0, total), and the token whose weight takes it below zero is chosen. With
            // weights 1 and 0.25 and u = 1.125, the first leaves 0.125 and the second goes below
            // zero, so token 1 is taken. Should rounding leave u at zero or above, the greedy
            // token stands.
            for (size_t i = 0; i < probabilities.size(); ++i) {
                u -= probabilities[i];
                if (u < 0 && probabilities[i] > 0) {
                    token = static_cast<int>(i);
                    break;
                }
            }
        }
        if (token == m.special.eot) {
            break;
        }
        out.tokens.push_back(token);
        // The next decode() would write at position n_past, so decoding must stop once that equals
        // the context length.
        const bool at_limit = step + 1 == kMaxNewTokens || n_past >= m.params.n_text_ctx;
        // Checked after each token, so a looping attempt ends early instead of running on to the
        // token limit.
        if (loop_excess(out.tokens, at_limit) > 0) {
            out.looped = true;
            break;
        }
        if (at_limit) {
            break;
        }
        check_cancel(options);
        const int next[] = {token};
        logits = decode(next, n_past, options);
        // Advanced only after decode(), which needs the position the new token is written to.
        ++n_past;
    }
    return out;
}

// Handles the whole recording, window by window. Throws Cancelled when the flag is set and
// std::invalid_argument for a language the model lacks.
Recognition Recognizer::Engine::recognize(std::span<const float> samples,
                                          const RecognitionOptions& options) {
    const Model& m = *model_;
    threads_ = options.threads > 0 ? options.threads : default_threads();
    // A decoder step is a few hundred small operations with a barrier
    // after each: more than a thread or two spend their time waiting for
    // each other (measured: 90 tokens of whisper-tiny took 0.26 s on one
    // thread, 0.68 s on two, 1.9 s on four on a busy machine). Only the
    // larger models' matrices are worth a second thread.
    decoder_threads_ = std::min(threads_, m.params.n_text_state > kSmallState ? 2 : 1);
    // Registered anew on each call, since the flag belongs to this call's options.
    ggml_backend_cpu_set_abort_callback(
        backend_, cancel_requested,
        const_cast<std::atomic<bool>*>(options.cancel));  // only ever read
    Recognition result;
    // -1 means not known yet; the first window then detects the language, and later windows keep
    // it.
    int language_token = -1;
    if (!options.language.empty()) {
        for (const LanguageToken& l : m.languages) {
            if (l.code == options.language) {
                language_token = l.token;
            }
        }
        if (language_token < 0) {
            throw std::invalid_argument("the speech model does not know the language \"" +
                                        options.language + "\"");
        }
        result.language = options.language;
        result.language_probability = 1.0;
    }
    const int task_token =
        options.task == Task::translate ? m.special.translate : m.special.transcribe;

    std::string text;
    const size_t window = LogMel::kWindowSamples;
    // Decided by the length of the whole recording, so the short last window of a long one is
    // decoded with timestamps too.
    const bool timestamps = samples.size() > kMaxPlainSamples;
    uint32_t window_index = 0;
    // The exit test is at the bottom, so even empty input goes through one pass and yields one
    // segment.
    for (size_t start = 0;;) {
        check_cancel(options);
        const auto piece =
            samples.subspan(std::min(start, samples.size()),
                            std::min(window, samples.size() - std::min(start, samples.size())));
        auto clock = std::chrono::steady_clock::now();
        mel_.compute(piece, features_, threads_);
        result.timings.features_s += seconds_since(clock);
        clock = std::chrono::steady_clock::now();
        encode(options);
        result.timings.encoder_s += seconds_since(clock);
        clock = std::chrono::steady_clock::now();

        const int sot[] = {m.special.sot};
        // Fills position 0 of the cache, on which decode_window() relies, so it runs for each
        // window even when the language is known. first refers to logits_ and must be read before
        // the next decode().
        const std::vector<float>& first = decode(sot, 0, options);
        // The no-speech probability describes the first window only: the softmax of that one token
        // over the whole vocabulary.
        if (start == 0) {
            const float top = *std::max_element(first.begin(), first.end());
            double total = 0;
            for (const float l : first) {
                total += std::exp(static_cast<double>(l - top));
            }
            result.no_speech_prob = std::exp(static_cast<double>(
                                        first[static_cast<size_t>(m.special.no_speech)] - top)) /
                                    total;
        }
        if (language_token < 0) {
            // The most likely language token after <|startoftranscript|>,
            // its probability taken among the language tokens alone.
            const auto allowed = [&](const LanguageToken& l) {
                return options.detect_among.empty() ||
                       std::find(options.detect_among.begin(), options.detect_among.end(),
                                 l.code) != options.detect_among.end();
            };
            const LanguageToken* best = nullptr;
            for (const LanguageToken& l : m.languages) {
                // The strict comparison keeps the earlier language on a tie.
                if (allowed(l) &&
                    (best == nullptr || first[static_cast<size_t>(l.token)] >
                                            first[static_cast<size_t>(best->token)])) {
                    best = &l;
                }
            }
            if (best == nullptr) {
                throw std::invalid_argument(
                    "the speech model knows none of the languages to "
                    "detect among");
            }
            const float top = first[static_cast<size_t>(best->token)];
            double total = 0;
            for (const LanguageToken& l : m.languages) {
                if (allowed(l)) {
                    total +=
                        std::exp(static_cast<double>(first[static_cast<size_t>(l.token)] - top));
                }
            }
            language_token = best->token;
            result.language = best->code;
            // The best language's own term is exp(0) = 1, so its share is 1 / total. With two
            // languages at 5.0 and 3.0, total is 1 + exp(-2) = 1.135 and the probability 0.88.
            result.language_probability = 1.0 / total;
        }

        // The order is fixed by Whisper: start token, language, task, then optionally the token
        // that turns timestamps off.
        std::vector<int> prompt{language_token, task_token};
        if (!timestamps) {
            prompt.push_back(m.special.no_timestamps);
        }
        const std::vector<int>* foreign = options.native_script &&
                                                  options.task == Task::transcribe &&
                                                  uses_non_latin_script(result.language)
                                              ? &foreign_tokens(result.language)
                                              : nullptr;
        // Each window gets its own seed. The retries share this generator, so each continues the
        // sequence where the last one stopped.
        std::mt19937 rng(kSamplingSeed + window_index++);
        WindowDecode decoded = decode_window(prompt, timestamps, 0.0F, rng, options, foreign);
        if (decoded.looped) {
            WindowDecode greedy = decoded;
            // Greedy decoding fell into a loop: retry with sampling at rising
            // temperatures, as Whisper's own decoder does; if every retry
            // loops too, keep the greedy text with the loop cut to one copy.
            bool recovered = false;
            for (const float t : kFallbackTemperatures) {
                WindowDecode retry = decode_window(prompt, timestamps, t, rng, options, foreign);
                if (!retry.looped) {
                    decoded = std::move(retry);
                    recovered = true;
                    break;
                }
            }
            if (!recovered) {
                decoded = std::move(greedy);
                // loop_excess gives the number of tokens to drop from the end, so a result of 8 on
                // 12 tokens keeps the first 4. The second argument tells it whether the attempt
                // had run to the token limit.
                decoded.tokens.resize(
                    decoded.tokens.size() -
                    loop_excess(decoded.tokens,
                                decoded.tokens.size() >= static_cast<size_t>(kMaxNewTokens)));
            }
        }
        result.timings.decoder_s += seconds_since(clock);
        // With timestamps, a segment still open when the window ends is
        // dropped and the next window starts where the last one closed.
        size_t advance = piece.size();
        // Only needed while audio follows; the last window keeps all its tokens.
        if (timestamps && start + piece.size() < samples.size()) {
            const std::vector<int>& t = decoded.tokens;
            const int tb = m.special.timestamp_begin;
            // Index of the second timestamp in the last adjacent pair, that is, where a new
            // segment opens; 0 means there is none.
            size_t last_pair = 0;
            for (size_t i = 1; i < t.size(); ++i) {
                if (t[i] >= tb && t[i - 1] >= tb) {
                    last_pair = i;
                }
            }
            // Text followed by one timestamp at the very end means that the last segment was
            // closed and nothing is left open, so the window counts as fully used.
            const bool single_ending =
                t.size() >= 2 && t[t.size() - 1] >= tb && t[t.size() - 2] < tb;
            if (last_pair > 0 && !single_ending) {
                // The closing timestamp of the pair gives the restart point. For <0.00> a <4.00>
                // <4.00> b, last_pair is 3 and t[2] is 200 steps in, so at is 200 * 320 = 64000
                // samples, or 4 s. The first three tokens stay, and b is decoded again from there.
                const size_t at = static_cast<size_t>(t[last_pair - 1] - tb) * kSamplesPerTimestamp;
                // A seek of under a second would crawl through the audio.
                if (at >= static_cast<size_t>(LogMel::kSampleRate) && at < piece.size()) {
                    advance = at;
                    decoded.tokens.resize(last_pair);
                }
            }
        }
        std::string piece_text;
        for (const int t : decoded.tokens) {
            // Leaves timestamps and other special tokens out of the text; they remain in
            // result.tokens.
            if (t < m.special.eot) {
                piece_text += m.token_bytes[static_cast<size_t>(t)];
            }
        }
        // Joined as raw bytes, before any trimming, so the space that begins a window's first word
        // still separates it from the previous window.
        text += piece_text;
        result.tokens.insert(result.tokens.end(), decoded.tokens.begin(), decoded.tokens.end());
        // One segment per window, covering the audio it used up, even when its text is empty.
        Segment segment;
        segment.start_s = static_cast<double>(start) / LogMel::kSampleRate;
        segment.end_s = static_cast<double>(start + advance) / LogMel::kSampleRate;
        segment.text = trimmed(whole_characters(piece_text));
        result.segments.push_back(std::move(segment));
        // Always moves forward while audio is left: advance is either the whole piece or at least
        // one second.
        start += advance;
        // With 2000 samples left the loop ends, as that is below the minimum of 3200. The first
        // window is not held to this, however short.
        if (start + kMinTailSamples > samples.size()) {
            break;
        }
    }
    result.text = trimmed(whole_characters(text));
    return result;
}

// Counts the caches and both work buffers. The weights are left out, as they belong to the model,
// which several engines may share.
size_t Recognizer::Engine::memory_bytes() const {
    return ggml_backend_buffer_get_size(state_buffer_) +
           ggml_gallocr_get_buffer_size(encoder_alloc_, 0) +
           ggml_gallocr_get_buffer_size(decoder_alloc_, 0);
}

Recognizer::Recognizer(std::shared_ptr<const Model> model)
    : engine_(std::make_unique<Engine>(std::move(model))) {}

// Defined here and not in the header, because destroying engine_ needs the complete Engine type.
Recognizer::~Recognizer() = default;

Recognition Recognizer::recognize(std::span<const float> samples_16k_mono,
                                  const RecognitionOptions& options) {
    return engine_->recognize(samples_16k_mono, options);
}

size_t Recognizer::memory_bytes() const {
    return engine_->memory_bytes();
}

}  // namespace tavaro::whisper
