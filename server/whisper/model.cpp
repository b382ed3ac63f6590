/*
 * Loads a Whisper model from a GGUF file in two passes. The first reads metadata and tensor
 * headers, largely through Reader, and checks them against what the engine runs; the second
 * allocates memory and reads the weights into it. The tensor table joins the passes: each layout
 * names a tensor, gives its shape and points to the slot that receives it. A failed check throws
 * ModelError, and the half-built Model then frees the ggml memory it already owns.
 */
#include "server/whisper/model.h"

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <ggml.h>
#include <gguf.h>

#include <fstream>
#include <memory>

#include "server/whisper/tensor_table.h"

namespace tavaro::whisper {
namespace {

struct GgufDeleter {
    void operator()(gguf_context* c) const { gguf_free(c); }
};

// Wraps GGUF lookups so that a missing key or a wrong type becomes a ModelError naming the file
// and the key. Types are compared first because ggml's getters assert on a mismatch instead of
// reporting it. Values are returned as copies, which outlive the context.
class Reader final {
  public:
    Reader(const gguf_context* g, std::string file) : g_(g), file_(std::move(file)) {}

    // GGUF reports an absent key as a negative id; throwing here lets the other methods use the id
    // directly.
    int64_t key(const char* name) const {
        const int64_t id = gguf_find_key(g_, name);
        if (id < 0) {
            throw ModelError(file_ + " lacks " + name + "; convert the model again");
        }
        return id;
    }
    int u32(const char* name) const {
        const int64_t id = key(name);
        if (gguf_get_kv_type(g_, id) != GGUF_TYPE_UINT32) {
            throw ModelError(file_ + ": " + name + " has the wrong type");
        }
        return static_cast<int>(gguf_get_val_u32(g_, id));
    }
    // T has to be the C++ type that matches the given GGUF element type, since the data pointer is
    // simply cast: uint8_t with GGUF_TYPE_UINT8, for instance. String arrays have no flat data
    // block and go through strings() instead.
    template <typename T>
    std::vector<T> array(const char* name, gguf_type type) const {
        const int64_t id = key(name);
        if (gguf_get_kv_type(g_, id) != GGUF_TYPE_ARRAY || gguf_get_arr_type(g_, id) != type) {
            throw ModelError(file_ + ": " + name + " has the wrong type");
        }
        const size_t n = gguf_get_arr_n(g_, id);
        const auto* data = static_cast<const T*>(gguf_get_arr_data(g_, id));
        return std::vector<T>(data, data + n);
    }
    std::vector<std::string> strings(const char* name) const {
        const int64_t id = key(name);
        if (gguf_get_kv_type(g_, id) != GGUF_TYPE_ARRAY ||
            gguf_get_arr_type(g_, id) != GGUF_TYPE_STRING) {
            throw ModelError(file_ + ": " + name + " has the wrong type");
        }
        std::vector<std::string> out;
        for (size_t i = 0; i < gguf_get_arr_n(g_, id); ++i) {
            out.emplace_back(gguf_get_arr_str(g_, id, i));
        }
        return out;
    }

  private:
    const gguf_context* g_;
    std::string file_;
};

}  // namespace

// The context was created without tensor data, so the headers in ctx_ and the weights in buffer_
// are released separately. Either can be null when load_model threw early.
Model::~Model() {
    if (buffer_ != nullptr) {
        ggml_backend_buffer_free(buffer_);
    }
    if (ctx_ != nullptr) {
        ggml_free(ctx_);
    }
}

std::shared_ptr<const Model> load_model(const std::filesystem::path& gguf) {
    const std::string file = gguf.filename().string();
    std::error_code ec;
    const uint64_t file_size = std::filesystem::file_size(gguf, ec);
    if (ec) {
        throw ModelError("cannot read the speech model " + gguf.string() + ": " + ec.message());
    }
    auto model = std::make_shared<Model>();
    ggml_context* meta = nullptr;
    // true is no_alloc: ggml creates the tensor headers without data, so a file that fails the
    // checks is rejected before memory for its weights is taken.
    const gguf_init_params init{true, &meta};
    std::unique_ptr<gguf_context, GgufDeleter> g(gguf_init_from_file(gguf.string().c_str(), init));
    if (!g) {
        throw ModelError(file + " is not a readable GGUF file (damaged or truncated)");
    }
    // Handed over at once so that ~Model frees it if a check below throws.
    model->ctx_ = meta;
    const Reader r(g.get(), file);
    const int64_t arch = r.key(gguf_key::kArchitecture);
    if (gguf_get_kv_type(g.get(), arch) != GGUF_TYPE_STRING ||
        std::string(gguf_get_val_str(g.get(), arch)) != gguf_key::kArchitectureName) {
        throw ModelError(file + " does not hold a Whisper model");
    }
    HyperParams& p = model->params;
    p.n_vocab = r.u32(gguf_key::kVocab);
    p.n_mels = r.u32(gguf_key::kMels);
    p.n_audio_ctx = r.u32(gguf_key::kAudioCtx);
    p.n_audio_state = r.u32(gguf_key::kAudioState);
    p.n_audio_head = r.u32(gguf_key::kAudioHead);
    p.n_audio_layer = r.u32(gguf_key::kAudioLayer);
    p.n_audio_ffn = r.u32(gguf_key::kAudioFfn);
    p.n_text_ctx = r.u32(gguf_key::kTextCtx);
    p.n_text_state = r.u32(gguf_key::kTextState);
    p.n_text_head = r.u32(gguf_key::kTextHead);
    p.n_text_layer = r.u32(gguf_key::kTextLayer);
    p.n_text_ffn = r.u32(gguf_key::kTextFfn);
    // Zero heads are ruled out before the remainders, which would divide by zero. Each head takes
    // an equal share of the state, for example 512 / 8 = 64, and n_audio_ctx has to be 1500, half
    // of the 3000 mel frames.
    if (p.n_audio_head == 0 || p.n_text_head == 0 || p.n_audio_state % p.n_audio_head != 0 ||
        p.n_text_state % p.n_text_head != 0 || p.n_audio_ctx * 2 != 3000 || p.n_vocab == 0) {
        throw ModelError(file + " holds hyper-parameters this engine does not run");
    }

    const auto blob = r.array<uint8_t>(gguf_key::kTokenData, GGUF_TYPE_UINT8);
    const auto offsets = r.array<uint32_t>(gguf_key::kTokenOffsets, GGUF_TYPE_UINT32);
    // Token i spans blob bytes offsets[i] to offsets[i + 1] - 1, hence one offset more than
    // tokens. Two tokens of 3 and 2 bytes have offsets 0, 3, 5 and a blob of 5 bytes.
    if (offsets.size() != static_cast<size_t>(p.n_vocab) + 1 || offsets.back() != blob.size()) {
        throw ModelError(file + ": the vocabulary does not match the model");
    }
    model->token_bytes.reserve(static_cast<size_t>(p.n_vocab));
    for (size_t i = 0; i + 1 < offsets.size(); ++i) {
        if (offsets[i] > offsets[i + 1]) {
            throw ModelError(file + ": the vocabulary is damaged");
        }
        model->token_bytes.emplace_back(reinterpret_cast<const char*>(blob.data()) + offsets[i],
                                        offsets[i + 1] - offsets[i]);
    }
    SpecialTokens& s = model->special;
    s.eot = r.u32(gguf_key::kEot);
    s.sot = r.u32(gguf_key::kSot);
    s.translate = r.u32(gguf_key::kTranslate);
    s.transcribe = r.u32(gguf_key::kTranscribe);
    s.no_speech = r.u32(gguf_key::kNoSpeech);
    s.no_timestamps = r.u32(gguf_key::kNoTimestamps);
    s.timestamp_begin = r.u32(gguf_key::kTimestampBegin);
    const auto codes = r.strings(gguf_key::kLanguageCodes);
    const auto language_ids = r.array<int32_t>(gguf_key::kLanguageTokens, GGUF_TYPE_INT32);
    if (codes.size() != language_ids.size() || codes.empty()) {
        throw ModelError(file + ": the language table is damaged");
    }
    for (size_t i = 0; i < codes.size(); ++i) {
        model->languages.push_back({codes[i], language_ids[i]});
    }
    model->suppress_tokens = r.array<int32_t>(gguf_key::kSuppress, GGUF_TYPE_INT32);
    model->begin_suppress_tokens = r.array<int32_t>(gguf_key::kBeginSuppress, GGUF_TYPE_INT32);
    const auto in_vocab = [&](int id) { return id >= 0 && id < p.n_vocab; };
    for (const int id : {s.eot, s.sot, s.translate, s.transcribe, s.no_speech, s.no_timestamps,
                         s.timestamp_begin}) {
        if (!in_vocab(id)) {
            throw ModelError(file + ": a special token lies outside the vocabulary");
        }
    }
    const std::initializer_list<const std::vector<int32_t>*> lists{
        &model->suppress_tokens, &model->begin_suppress_tokens, &language_ids};
    for (const std::vector<int32_t>* list : lists) {
        for (const int id : *list) {
            if (!in_vocab(id)) {
                throw ModelError(file + ": a token list names ids outside the vocabulary");
            }
        }
    }
    model->n_fft = r.u32(gguf_key::kNfft);
    model->hop_length = r.u32(gguf_key::kHop);
    model->mel_filters = r.array<float>(gguf_key::kMelFilters, GGUF_TYPE_FLOAT32);
    // LogMel's fixed frame count rests on the hop: 30 s at 16 kHz is 480000 samples, and steps of
    // 160 give 3000 frames. An FFT of 400 has 201 bins, so 80 mels need 80 * 201 = 16080 filter
    // values.
    if (model->n_fft != 400 || model->hop_length != 160 ||
        model->mel_filters.size() !=
            static_cast<size_t>(p.n_mels) * static_cast<size_t>(model->n_fft / 2 + 1)) {
        throw ModelError(file + ": the audio front end is not one this engine computes");
    }

    const std::vector<TensorLayout> table = tensor_table(p, model->weights);
    // Catches tensors the table does not name; the loop below looks up only those it does.
    if (gguf_get_n_tensors(g.get()) != static_cast<int64_t>(table.size())) {
        throw ModelError(file + " holds " + std::to_string(gguf_get_n_tensors(g.get())) +
                         " tensors where the model needs " + std::to_string(table.size()));
    }
    for (const TensorLayout& layout : table) {
        ggml_tensor* t = ggml_get_tensor(meta, layout.name.c_str());
        if (t == nullptr) {
            throw ModelError(file + " lacks the tensor " + layout.name);
        }
        for (size_t d = 0; d < 4; ++d) {
            // ggml keeps four dimensions and sets unused ones to 1, so a two-dimensional layout is
            // compared as ne[0], ne[1], 1, 1.
            const int64_t want = d < layout.ne.size() ? layout.ne[d] : 1;
            if (t->ne[d] != want) {
                throw ModelError(file + ": " + layout.name + " has the wrong shape");
            }
        }
        const bool type_ok =
            t->type == GGML_TYPE_F32 ||
            (layout.matrix &&
             (t->type == GGML_TYPE_F16 || t->type == GGML_TYPE_Q8_0 || t->type == GGML_TYPE_Q5_0));
        if (!type_ok) {
            throw ModelError(file + ": " + layout.name + " is stored as " +
                             ggml_type_name(t->type) + ", which this engine does not read there");
        }
        *layout.slot = t;
    }

    // Gives the tensors in meta their place in memory, which sets the data pointers that the reads
    // below write through.
    model->buffer_ = ggml_backend_alloc_ctx_tensors_from_buft(meta, ggml_backend_cpu_buffer_type());
    if (model->buffer_ == nullptr) {
        throw ModelError("not enough memory for the speech model " + file);
    }
    ggml_backend_buffer_set_usage(model->buffer_, GGML_BACKEND_BUFFER_USAGE_WEIGHTS);
    std::ifstream in(gguf, std::ios::binary);
    if (!in) {
        throw ModelError("cannot open " + gguf.string());
    }
    const size_t data_offset = gguf_get_data_offset(g.get());
    for (const TensorLayout& layout : table) {
        ggml_tensor* t = *layout.slot;
        const int64_t id = gguf_find_tensor(g.get(), layout.name.c_str());
        // GGUF stores tensor offsets relative to the start of the data section.
        const size_t offset = data_offset + gguf_get_tensor_offset(g.get(), id);
        const size_t size = ggml_nbytes(t);
        // A tensor may end exactly where the file does: 400 bytes at offset 1000 pass in a file of
        // 1400 bytes and fail in one of 1200.
        if (offset + size > file_size) {
            throw ModelError(file + " is truncated (expected at least " +
                             std::to_string(offset + size) + " bytes, found " +
                             std::to_string(file_size) + ")");
        }
        // Seeking for each tensor lets the table's order differ from the file's.
        in.seekg(static_cast<std::streamoff>(offset));
        // A CPU buffer is host memory: read straight into it.
        if (!in.read(static_cast<char*>(t->data), static_cast<std::streamsize>(size))) {
            throw ModelError("reading " + layout.name + " from " + file + " failed");
        }
    }
    // What the model keeps from g was copied, so g can close here. Callers share the model
    // read-only, and the last owner to let go frees it.
    return model;
}

}  // namespace tavaro::whisper
