/*
 * Plain structs that carry a Whisper model from load_model to the decoding engine. HyperParams
 * gives the sizes that graphs and caches are built from, SpecialTokens and the token lists steer
 * decoding, and Weights points at the tensors those graphs read. Model gathers them and holds the
 * ggml handles in private members that load_model reaches as a friend. It hands the result out as
 * a pointer to const, so users of a loaded model read it and do not change it.
 */
#pragma once

// The loaded model as the engine's own code sees it: hyper-parameters, the
// tokenizer's tables, the mel filters and the weights in one CPU buffer.

#include <cstdint>
#include <string>
#include <vector>

#include "server/whisper/speech_recognizer.h"

struct ggml_context;
struct ggml_tensor;
struct ggml_backend_buffer;

namespace tavaro::whisper {

// A state width must be a multiple of its head count, because the graphs split it into heads of
// state / heads values: 384 over 6 heads gives 64 each.
struct HyperParams {
    int n_vocab = 0;
    int n_mels = 0;
    int n_audio_ctx = 0;  // encoder positions (1500 for 30 s)
    int n_audio_state = 0;
    int n_audio_head = 0;
    int n_audio_layer = 0;
    int n_audio_ffn = 0;
    int n_text_ctx = 0;  // decoder positions (448)
    int n_text_state = 0;
    int n_text_head = 0;
    int n_text_layer = 0;
    int n_text_ffn = 0;
};

// The engine relies on the order of these ids: those below eot are text, and those from
// timestamp_begin on are times in 20 ms steps, so timestamp_begin + 100 means 2.00 s. Zero is
// itself a valid id, so an unset field would not show up as missing.
struct SpecialTokens {
    int eot = 0;
    int sot = 0;
    int translate = 0;
    int transcribe = 0;
    int no_speech = 0;
    int no_timestamps = 0;
    int timestamp_begin = 0;
};

struct LanguageToken {
    std::string code;
    int token = 0;
};

struct AttentionWeights {
    ggml_tensor* q_w = nullptr;
    ggml_tensor* q_b = nullptr;
    ggml_tensor* k_w = nullptr;  // Whisper's key projection has no bias
    ggml_tensor* v_w = nullptr;
    ggml_tensor* v_b = nullptr;
    ggml_tensor* out_w = nullptr;
    ggml_tensor* out_b = nullptr;
};

// One struct serves both stacks; the encoder graph does not read the cross fields.
struct LayerWeights {
    ggml_tensor* attn_ln_w = nullptr;
    ggml_tensor* attn_ln_b = nullptr;
    AttentionWeights attn;
    ggml_tensor* cross_ln_w = nullptr;  // decoder layers only
    ggml_tensor* cross_ln_b = nullptr;
    AttentionWeights cross;
    ggml_tensor* mlp_ln_w = nullptr;
    ggml_tensor* mlp_ln_b = nullptr;
    ggml_tensor* fc1_w = nullptr;
    ggml_tensor* fc1_b = nullptr;
    ggml_tensor* fc2_w = nullptr;
    ggml_tensor* fc2_b = nullptr;
};

// Non-owning pointers: ggml tensors belong to the context that describes them, so they must not be
// used after the Model is gone.
struct Weights {
    ggml_tensor* conv1_w = nullptr;
    ggml_tensor* conv1_b = nullptr;
    ggml_tensor* conv2_w = nullptr;
    ggml_tensor* conv2_b = nullptr;
    ggml_tensor* encoder_positions = nullptr;
    std::vector<LayerWeights> encoder;
    ggml_tensor* encoder_ln_w = nullptr;
    ggml_tensor* encoder_ln_b = nullptr;
    ggml_tensor* token_embedding = nullptr;  // also the output projection
    ggml_tensor* decoder_positions = nullptr;
    std::vector<LayerWeights> decoder;
    ggml_tensor* decoder_ln_w = nullptr;
    ggml_tensor* decoder_ln_b = nullptr;
};

// Not copyable, because a copy would hold the same raw ggml handles. Engines share one instance
// through shared_ptr instead.
class Model final {
  public:
    Model() = default;
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    HyperParams params;
    SpecialTokens special;
    // Raw bytes, so one entry may hold only part of a UTF-8 character. It needs an entry for each
    // id below eot.
    std::vector<std::string> token_bytes;  // by id; special tokens as written
    std::vector<LanguageToken> languages;  // in token order
    // Used directly as indices into the logits, so each id must be below n_vocab. The second list
    // applies to the first generated token only.
    std::vector<int> suppress_tokens;
    std::vector<int> begin_suppress_tokens;
    int n_fft = 0;
    int hop_length = 0;
    std::vector<float> mel_filters;  // n_mels rows of n_fft / 2 + 1
    Weights weights;

  private:
    friend std::shared_ptr<const Model> load_model(const std::filesystem::path& gguf);
    ggml_context* ctx_ = nullptr;
    ggml_backend_buffer* buffer_ = nullptr;
};

// Names shared by the converter and the loader.
namespace gguf_key {
// Changing a key string here makes files already written with the old one unreadable to the
// loader.
inline constexpr const char* kArchitecture = "general.architecture";
inline constexpr const char* kFileType = "general.file_type";
inline constexpr const char* kVocab = "whisper.vocab_size";
inline constexpr const char* kMels = "whisper.n_mels";
inline constexpr const char* kAudioCtx = "whisper.encoder.context_length";
inline constexpr const char* kAudioState = "whisper.encoder.embedding_length";
inline constexpr const char* kAudioHead = "whisper.encoder.head_count";
inline constexpr const char* kAudioLayer = "whisper.encoder.block_count";
inline constexpr const char* kAudioFfn = "whisper.encoder.feed_forward_length";
inline constexpr const char* kTextCtx = "whisper.decoder.context_length";
inline constexpr const char* kTextState = "whisper.decoder.embedding_length";
inline constexpr const char* kTextHead = "whisper.decoder.head_count";
inline constexpr const char* kTextLayer = "whisper.decoder.block_count";
inline constexpr const char* kTextFfn = "whisper.decoder.feed_forward_length";
inline constexpr const char* kTokenData = "tokenizer.token_bytes";
inline constexpr const char* kTokenOffsets = "tokenizer.token_offsets";
inline constexpr const char* kEot = "tokenizer.eot_id";
inline constexpr const char* kSot = "tokenizer.sot_id";
inline constexpr const char* kTranslate = "tokenizer.translate_id";
inline constexpr const char* kTranscribe = "tokenizer.transcribe_id";
inline constexpr const char* kNoSpeech = "tokenizer.no_speech_id";
inline constexpr const char* kNoTimestamps = "tokenizer.no_timestamps_id";
inline constexpr const char* kTimestampBegin = "tokenizer.timestamp_begin_id";
inline constexpr const char* kLanguageCodes = "tokenizer.language_codes";
inline constexpr const char* kLanguageTokens = "tokenizer.language_ids";
inline constexpr const char* kSuppress = "tokenizer.suppress_ids";
inline constexpr const char* kBeginSuppress = "tokenizer.begin_suppress_ids";
inline constexpr const char* kNfft = "audio.n_fft";
inline constexpr const char* kHop = "audio.hop_length";
inline constexpr const char* kMelFilters = "audio.mel_filters";
inline constexpr const char* kArchitectureName = "whisper";
}  // namespace gguf_key

}  // namespace tavaro::whisper
