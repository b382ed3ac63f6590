/*
 * Converts a folder with a Whisper model (JSON settings, vocabulary, safetensors weights) into one
 * GGUF file. config.json is read first, because its numbers fix the vocabulary size, the shape of
 * the mel filters and the tensor shapes that the later input is checked against. The GGUF is put
 * together in memory, settings first and then the tensors, each in its storage type. A mismatch
 * found on the way throws before anything is written to disk, and the finished result goes out
 * under a temporary name that is then changed to the real one.
 */
#include <ggml.h>
#include <gguf.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "server/whisper/model.h"
#include "server/whisper/safetensors_file.h"
#include "server/whisper/speech_recognizer.h"
#include "server/whisper/tensor_table.h"

namespace tavaro::whisper {
namespace {

using nlohmann::json;

json read_json(const std::filesystem::path& folder, const std::string& name) {
    const std::filesystem::path path = folder / name;
    std::ifstream in(path, std::ios::binary);
    // A file that is there but cannot be opened is reported as missing too.
    if (!in) {
        throw ModelError(name + " is missing from " + folder.string());
    }
    try {
        return json::parse(in);
    } catch (const json::exception& e) {
        throw ModelError(name + " in " + folder.string() + " is not valid JSON (" + e.what() + ")");
    }
}

// Zero and negative numbers are refused because the values serve as sizes and divisors and are
// stored unsigned. A float such as 80.0 or a number in quotes is refused as well.
int config_int(const json& config, const char* key) {
    const auto it = config.find(key);
    if (it == config.end() || !it->is_number_integer() || it->get<int64_t>() <= 0) {
        throw ModelError(std::string("config.json lacks a positive integer ") + key);
    }
    return it->get<int>();
}

HyperParams read_params(const json& config) {
    if (config.value("model_type", std::string()) != "whisper") {
        throw ModelError("config.json describes a \"" + config.value("model_type", std::string()) +
                         "\" model, not a Whisper one");
    }
    // A config without these keys passes: the defaults are the values the engine runs.
    if (config.value("activation_function", std::string("gelu")) != "gelu" ||
        config.value("scale_embedding", false)) {
        throw ModelError("config.json asks for an activation or scaling this engine does not run");
    }
    HyperParams p;
    p.n_vocab = config_int(config, "vocab_size");
    p.n_mels = config_int(config, "num_mel_bins");
    p.n_audio_ctx = config_int(config, "max_source_positions");
    p.n_audio_state = config_int(config, "d_model");
    p.n_audio_head = config_int(config, "encoder_attention_heads");
    p.n_audio_layer = config_int(config, "encoder_layers");
    p.n_audio_ffn = config_int(config, "encoder_ffn_dim");
    p.n_text_ctx = config_int(config, "max_target_positions");
    // A single d_model is read, so the encoder and the decoder have the same width.
    p.n_text_state = p.n_audio_state;
    p.n_text_head = config_int(config, "decoder_attention_heads");
    p.n_text_layer = config_int(config, "decoder_layers");
    p.n_text_ffn = config_int(config, "decoder_ffn_dim");
    // The heads share the width evenly: 384 over 6 heads leaves 64 for each. `config_int` has
    // already ruled out 0, so neither remainder divides by zero.
    if (p.n_audio_state % p.n_audio_head != 0 || p.n_text_state % p.n_text_head != 0) {
        throw ModelError("config.json: d_model is not a multiple of the head count");
    }
    return p;
}

// GPT-2's vocabulary spells each byte as a printable code point; this undoes
// that, giving each token's bytes.
std::map<uint32_t, unsigned char> byte_decoder() {
    std::vector<int> bytes;
    for (int b = '!'; b <= '~'; ++b) {
        bytes.push_back(b);
    }
    for (int b = 0xA1; b <= 0xAC; ++b) {
        bytes.push_back(b);
    }
    for (int b = 0xAE; b <= 0xFF; ++b) {
        bytes.push_back(b);
    }
    std::map<uint32_t, unsigned char> out;
    for (const int b : bytes) {
        out[static_cast<uint32_t>(b)] = static_cast<unsigned char>(b);
    }
    // The 68 bytes not listed above take the code points from 256 up in ascending order, so the
    // order of this loop is part of the encoding. The space, byte 32, comes after 32 others and
    // gets 256 + 32 = 288, which is U+0120.
    uint32_t next = 256;
    for (int b = 0; b < 256; ++b) {
        if (std::find(bytes.begin(), bytes.end(), b) == bytes.end()) {
            out[next++] = static_cast<unsigned char>(b);
        }
    }
    return out;
}

// Reads one code point after another and looks up the byte it stands for. U+0120 is stored as C4
// A0, which gives (4 << 6) | 0x20 = 288 and so a space; followed by "the" it yields " the". The
// result is raw bytes: a token may hold just a part of a UTF-8 character.
std::string decode_token(const std::string& spelled,
                         const std::map<uint32_t, unsigned char>& decoder) {
    std::string out;
    size_t i = 0;
    while (i < spelled.size()) {
        const auto lead = static_cast<unsigned char>(spelled[i]);
        uint32_t cp = 0;
        size_t length = 1;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            cp = lead & 0x1FU;
            length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            cp = lead & 0x0FU;
            length = 3;
        } else {
            cp = lead & 0x07U;
            length = 4;
        }
        // Keeps the loop below from reading past the end of the token.
        if (i + length > spelled.size()) {
            throw ModelError("vocab.json holds a token that is not UTF-8");
        }
        for (size_t k = 1; k < length; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(spelled[i + k]) & 0x3FU);
        }
        const auto it = decoder.find(cp);
        if (it == decoder.end()) {
            throw ModelError("vocab.json holds a token outside GPT-2's byte alphabet");
        }
        out.push_back(static_cast<char>(it->second));
        i += length;
    }
    return out;
}

// `tokens` is indexed by token id, and an id that neither vocabulary file names keeps an empty
// string.
struct Vocabulary {
    std::vector<std::string> tokens;
    std::map<std::string, int> special;  // added tokens by their text
};

Vocabulary read_vocabulary(const std::filesystem::path& folder, int n_vocab) {
    Vocabulary v;
    v.tokens.assign(static_cast<size_t>(n_vocab), std::string());
    const auto decoder = byte_decoder();
    const json vocab = read_json(folder, "vocab.json");
    const json added = read_json(folder, "added_tokens.json");
    // The range check keeps the write inside `tokens`. A later call for the same id replaces the
    // earlier text, so added_tokens.json wins over vocab.json.
    const auto place = [&](int id, std::string bytes) {
        if (id < 0 || id >= n_vocab) {
            throw ModelError("the vocabulary names token " + std::to_string(id) +
                             " beyond the model's " + std::to_string(n_vocab));
        }
        v.tokens[static_cast<size_t>(id)] = std::move(bytes);
    };
    try {
        for (const auto& [text, id] : vocab.items()) {
            place(id.get<int>(), decode_token(text, decoder));
        }
        for (const auto& [text, id] : added.items()) {
            // Added tokens are taken as plain text and skip `decode_token`; a space in one, for
            // example, is outside the byte alphabet and would be refused there.
            place(id.get<int>(), text);
            v.special[text] = id.get<int>();
        }
    } catch (const json::exception& e) {
        throw ModelError(std::string("the vocabulary files are damaged (") + e.what() + ")");
    }
    // <|endoftext|> is in vocab.json itself.
    if (const auto it = vocab.find("<|endoftext|>"); it != vocab.end()) {
        // The loop above has already read this entry as an int, so the conversion does not fail
        // here, outside the try block.
        v.special["<|endoftext|>"] = it->get<int>();
    }
    return v;
}

// The first name found wins, so the preferred spelling goes first. The error names only that one,
// and the list must not be empty.
int special_id(const Vocabulary& v, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (const auto it = v.special.find(name); it != v.special.end()) {
            return it->second;
        }
    }
    throw ModelError(std::string("the vocabulary lacks the special token ") + *names.begin());
}

// A key that is absent or holds something other than an array gives an empty list, which
// `convert_model` takes as the sign to look in config.json.
std::vector<int32_t> int_list(const json& j, const char* key) {
    std::vector<int32_t> out;
    if (const auto it = j.find(key); it != j.end() && it->is_array()) {
        for (const auto& v : *it) {
            out.push_back(v.get<int32_t>());
        }
    }
    return out;
}

ggml_type storage_type(WeightType weights) {
    // Without a default case, a compiler that checks switches can point out a new WeightType left
    // out here. The return at the end serves values outside the enumeration.
    switch (weights) {
        case WeightType::f32:
            return GGML_TYPE_F32;
        case WeightType::f16:
            return GGML_TYPE_F16;
        case WeightType::q8_0:
            return GGML_TYPE_Q8_0;
        case WeightType::q5_0:
            return GGML_TYPE_Q5_0;
    }
    return GGML_TYPE_F32;
}

// Lets a unique_ptr free the context on every way out of `convert_model`, exceptions included.
struct GgufDeleter {
    void operator()(gguf_context* c) const { gguf_free(c); }
};
struct GgmlDeleter {
    void operator()(ggml_context* c) const { ggml_free(c); }
};

}  // namespace

// `weights` applies to the tensors marked as matrices; the others stay 32-bit floats. All
// converted tensors are in memory together until the file is written, so the chosen type largely
// decides how much memory a run needs.
void convert_model(const std::filesystem::path& hub_folder, const std::filesystem::path& gguf_out,
                   WeightType weights) {
    const json config = read_json(hub_folder, "config.json");
    const HyperParams p = read_params(config);
    const json generation = read_json(hub_folder, "generation_config.json");
    const json preprocessor = read_json(hub_folder, "preprocessor_config.json");
    const Vocabulary vocab = read_vocabulary(hub_folder, p.n_vocab);

    std::unique_ptr<gguf_context, GgufDeleter> out(gguf_init_empty());
    gguf_context* g = out.get();
    gguf_set_val_str(g, gguf_key::kArchitecture, gguf_key::kArchitectureName);
    // The enumerator's own number goes into the file, so renumbering WeightType would change what
    // the files already written say.
    gguf_set_val_u32(g, gguf_key::kFileType, static_cast<uint32_t>(weights));
    const std::pair<const char*, int> numbers[] = {
        {gguf_key::kVocab, p.n_vocab},          {gguf_key::kMels, p.n_mels},
        {gguf_key::kAudioCtx, p.n_audio_ctx},   {gguf_key::kAudioState, p.n_audio_state},
        {gguf_key::kAudioHead, p.n_audio_head}, {gguf_key::kAudioLayer, p.n_audio_layer},
        {gguf_key::kAudioFfn, p.n_audio_ffn},   {gguf_key::kTextCtx, p.n_text_ctx},
        {gguf_key::kTextState, p.n_text_state}, {gguf_key::kTextHead, p.n_text_head},
        {gguf_key::kTextLayer, p.n_text_layer}, {gguf_key::kTextFfn, p.n_text_ffn},
    };
    for (const auto& [key, value] : numbers) {
        gguf_set_val_u32(g, key, static_cast<uint32_t>(value));
    }

    // Token bytes may hold NUL, so they go as one byte blob plus offsets.
    std::string blob;
    // One more offset than there are tokens: token i spans offsets[i] up to offsets[i + 1]. The
    // tokens "a", "" and "bc" give 0, 1, 1, 3, so an unnamed id is simply an empty span.
    std::vector<uint32_t> offsets{0};
    for (const std::string& t : vocab.tokens) {
        blob += t;
        offsets.push_back(static_cast<uint32_t>(blob.size()));
    }
    gguf_set_arr_data(g, gguf_key::kTokenData, GGUF_TYPE_UINT8, blob.data(), blob.size());
    gguf_set_arr_data(g, gguf_key::kTokenOffsets, GGUF_TYPE_UINT32, offsets.data(), offsets.size());

    // The id in generation_config.json wins, but the fallback is an argument and is evaluated
    // first, so the vocabulary must hold the token in either case.
    const int no_timestamps =
        generation.value("no_timestamps_token_id", special_id(vocab, {"<|notimestamps|>"}));
    const std::pair<const char*, int> specials[] = {
        {gguf_key::kEot, special_id(vocab, {"<|endoftext|>"})},
        {gguf_key::kSot, special_id(vocab, {"<|startoftranscript|>"})},
        {gguf_key::kTranslate, special_id(vocab, {"<|translate|>"})},
        {gguf_key::kTranscribe, special_id(vocab, {"<|transcribe|>"})},
        {gguf_key::kNoSpeech, special_id(vocab, {"<|nospeech|>", "<|nocaptions|>"})},
        {gguf_key::kNoTimestamps, no_timestamps},
        {gguf_key::kTimestampBegin, special_id(vocab, {"<|0.00|>"})},
    };
    for (const auto& [key, value] : specials) {
        gguf_set_val_u32(g, key, static_cast<uint32_t>(value));
    }

    std::vector<std::pair<int, std::string>> languages;
    try {
        for (const auto& [text, id] : generation.at("lang_to_id").items()) {
            // Five characters are the two-character marks at both ends around a one-letter code.
            // Taking size - 4 characters from position 2 strips the marks: a six-character token
            // for English leaves "en".
            if (text.size() < 5 || text.rfind("<|", 0) != 0) {
                throw ModelError("generation_config.json: odd language token " + text);
            }
            languages.emplace_back(id.get<int>(), text.substr(2, text.size() - 4));
        }
    } catch (const json::exception& e) {
        throw ModelError(std::string("generation_config.json lacks its language table (") +
                         e.what() + ")");
    }
    // Sorted by id, so the output does not depend on the order in the JSON. It has to happen
    // before the next loop, which keeps `c_str()` pointers into `languages`; moving or changing
    // the strings after that would leave the pointers dangling.
    std::sort(languages.begin(), languages.end());
    std::vector<const char*> codes;
    std::vector<int32_t> language_ids;
    // Bound by reference because a copy of `code` would die with each turn and take its pointer
    // along. Entry i of `codes` belongs to entry i of `language_ids`.
    for (const auto& [id, code] : languages) {
        codes.push_back(code.c_str());
        language_ids.push_back(id);
    }
    gguf_set_arr_str(g, gguf_key::kLanguageCodes, codes.data(), codes.size());
    gguf_set_arr_data(g, gguf_key::kLanguageTokens, GGUF_TYPE_INT32, language_ids.data(),
                      language_ids.size());
    std::vector<int32_t> suppress = int_list(generation, "suppress_tokens");
    // An empty list in generation_config.json is treated like a missing one, so config.json
    // decides then as well.
    if (suppress.empty()) {
        suppress = int_list(config, "suppress_tokens");
    }
    std::vector<int32_t> begin_suppress = int_list(generation, "begin_suppress_tokens");
    if (begin_suppress.empty()) {
        begin_suppress = int_list(config, "begin_suppress_tokens");
    }
    gguf_set_arr_data(g, gguf_key::kSuppress, GGUF_TYPE_INT32, suppress.data(), suppress.size());
    gguf_set_arr_data(g, gguf_key::kBeginSuppress, GGUF_TYPE_INT32, begin_suppress.data(),
                      begin_suppress.size());

    // A missing number becomes 0 and so fails the comparison below, with no separate test for
    // absent keys.
    const int n_fft = preprocessor.value("n_fft", 0);
    const int hop = preprocessor.value("hop_length", 0);
    if (n_fft != 400 || hop != 160 || preprocessor.value("sampling_rate", 0) != 16000 ||
        preprocessor.value("feature_size", 0) != p.n_mels) {
        throw ModelError(
            "preprocessor_config.json asks for features this engine does not compute "
            "(it makes n_fft 400, hop 160 at 16 kHz)");
    }
    // A 400-point transform of real samples has 400 / 2 + 1 = 201 distinct frequencies, so 80 mel
    // bands take 80 * 201 = 16080 filter values.
    const size_t n_freq = static_cast<size_t>(n_fft / 2 + 1);
    std::vector<float> filters(static_cast<size_t>(p.n_mels) * n_freq);
    try {
        const json& rows = preprocessor.at("mel_filters");
        // Stored either as n_mels rows of n_freq or transposed.
        const bool by_mel =
            rows.size() == static_cast<size_t>(p.n_mels) && rows.at(0).size() == n_freq;
        const bool by_freq =
            rows.size() == n_freq && rows.at(0).size() == static_cast<size_t>(p.n_mels);
        if (!by_mel && !by_freq) {
            throw ModelError("preprocessor_config.json: mel_filters has the wrong shape");
        }
        for (size_t r = 0; r < rows.size(); ++r) {
            for (size_t c = 0; c < rows[r].size(); ++c) {
                // Whichever way the table is stored, the output has one run of `n_freq` values per
                // mel band. In a transposed table, row 3, column 5 is mel 5, frequency 3 and lands
                // at 5 * 201 + 3 = 1008.
                const size_t mel = by_mel ? r : c;
                const size_t freq = by_mel ? c : r;
                filters.at(mel * n_freq + freq) = rows[r].at(c).get<float>();
            }
        }
    } catch (const json::exception& e) {
        throw ModelError(std::string("preprocessor_config.json lacks its mel_filters (") +
                         e.what() + ")");
    }
    gguf_set_val_u32(g, gguf_key::kNfft, static_cast<uint32_t>(n_fft));
    gguf_set_val_u32(g, gguf_key::kHop, static_cast<uint32_t>(hop));
    gguf_set_arr_data(g, gguf_key::kMelFilters, GGUF_TYPE_FLOAT32, filters.data(), filters.size());

    SafetensorsFile source(hub_folder / "model.safetensors");
    Weights unused;
    // The conversion uses only the names, shapes and matrix flags of the table; nothing here reads
    // `unused`.
    const std::vector<TensorLayout> table = tensor_table(p, unused);
    // The last field, no_alloc, makes the context hold tensor headers only, so its size depends on
    // the number of tensors and not on their data. There is room for one header more than the
    // table needs.
    const ggml_init_params params{ggml_tensor_overhead() * (table.size() + 1), nullptr, true};
    std::unique_ptr<ggml_context, GgmlDeleter> ctx(ggml_init(params));
    if (!ctx) {
        throw ModelError("cannot set up a ggml context for the conversion");
    }
    const ggml_type matrix_type = storage_type(weights);
    // Owns the converted bytes of every tensor. The headers made below only point into these
    // buffers, so they must stay in place until the file is written.
    std::vector<std::vector<unsigned char>> data(table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const TensorLayout& layout = table[i];
        const auto it = source.entries().find(layout.name);
        if (it == source.entries().end()) {
            throw ModelError("model.safetensors lacks the tensor " + layout.name);
        }
        // ggml lists the fastest-varying dimension first and safetensors lists it last, so the
        // shape is reversed to compare: `ne` of {384, 51865} expects a stored shape of [51865,
        // 384].
        std::vector<int64_t> expected(layout.ne.rbegin(), layout.ne.rend());
        if (it->second.shape != expected) {
            throw ModelError("model.safetensors: " + layout.name +
                             " does not have the shape config.json implies");
        }
        const std::vector<float> values = source.read_f32(layout.name);
        const ggml_type type = layout.matrix ? matrix_type : GGML_TYPE_F32;
        const int64_t n_per_row = layout.ne[0];
        // A row is a run of `ne[0]` values, and all higher dimensions are folded into the row
        // count, so the code below also serves tensors of one or three dimensions.
        const int64_t rows = static_cast<int64_t>(values.size()) / n_per_row;
        std::vector<unsigned char>& bytes = data[i];
        // Quantised types pack 32 values to a block, so the size has to come from ggml and not
        // from a size per value. A row of 384 takes 1536 bytes as f32, but 12 blocks of 34 bytes,
        // 408 in all, as q8_0.
        bytes.resize(ggml_row_size(type, n_per_row) * static_cast<size_t>(rows));
        if (type == GGML_TYPE_F32) {
            std::copy_n(reinterpret_cast<const unsigned char*>(values.data()), bytes.size(),
                        bytes.data());
        } else if (type == GGML_TYPE_F16) {
            ggml_fp32_to_fp16_row(values.data(), reinterpret_cast<ggml_fp16_t*>(bytes.data()),
                                  static_cast<int64_t>(values.size()));
        } else {
            if (n_per_row % ggml_blck_size(type) != 0) {
                throw ModelError(layout.name + " has rows the chosen weight type cannot hold");
            }
            // Quantises all rows in one call, starting at value 0; the last argument means that no
            // importance matrix is used.
            ggml_quantize_chunk(type, values.data(), bytes.data(), 0, rows, n_per_row, nullptr);
        }
        ggml_tensor* t =
            ggml_new_tensor(ctx.get(), type, static_cast<int>(layout.ne.size()), layout.ne.data());
        ggml_set_name(t, layout.name.c_str());
        // The context allocated no data, so the header is pointed at the converted bytes before it
        // is added to the GGUF.
        t->data = bytes.data();
        gguf_add_tensor(g, t);
    }

    // A crash or a full disk leaves only the .partial file behind, never a
    // GGUF that looks whole.
    std::filesystem::path partial = gguf_out;
    // `+=` appends to the file name without a separator, so the partial file lies beside its
    // target and the rename stays within one folder.
    partial += ".partial";
    if (!gguf_write_to_file(g, partial.string().c_str(), false)) {
        // Cleaning up is a best effort: an error in removing the file is dropped, so that the
        // failed write is what gets reported.
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw ModelError("writing " + partial.string() + " failed");
    }
    std::error_code ec;
    std::filesystem::rename(partial, gguf_out, ec);
    if (ec) {
        std::filesystem::remove(partial, ec);
        throw ModelError("cannot move the converted model to " + gguf_out.string() + ": " +
                         ec.message());
    }
}

}  // namespace tavaro::whisper
