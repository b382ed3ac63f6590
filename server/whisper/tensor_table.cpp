/*
 * Lists the tensors of a Whisper model, pairing each Hugging Face tensor name and shape with the
 * address of the Weights field it belongs to. tensor_table sizes the layer arrays from the
 * hyperparameters, then has add_layer, and through it add_attention, append each layer's entries.
 * Shapes run innermost first, the reverse of PyTorch's order. The entries point into the caller's
 * Weights, which must outlive the list and stay in place.
 */
#include "server/whisper/tensor_table.h"

namespace tavaro::whisper {
namespace {

// The key projection gets a weight but no bias, because Whisper's has none.
void add_attention(std::vector<TensorLayout>& out, const std::string& prefix, int64_t state,
                   AttentionWeights& w) {
    out.push_back({prefix + ".q_proj.weight", {state, state}, true, &w.q_w});
    out.push_back({prefix + ".q_proj.bias", {state}, false, &w.q_b});
    out.push_back({prefix + ".k_proj.weight", {state, state}, true, &w.k_w});
    out.push_back({prefix + ".v_proj.weight", {state, state}, true, &w.v_w});
    out.push_back({prefix + ".v_proj.bias", {state}, false, &w.v_b});
    out.push_back({prefix + ".out_proj.weight", {state, state}, true, &w.out_w});
    out.push_back({prefix + ".out_proj.bias", {state}, false, &w.out_b});
}

void add_layer(std::vector<TensorLayout>& out, const std::string& prefix, int64_t state,
               int64_t ffn, bool cross, LayerWeights& w) {
    out.push_back({prefix + ".self_attn_layer_norm.weight", {state}, false, &w.attn_ln_w});
    out.push_back({prefix + ".self_attn_layer_norm.bias", {state}, false, &w.attn_ln_b});
    add_attention(out, prefix + ".self_attn", state, w.attn);
    // Only decoder layers attend to the encoder's output; for encoder layers the cross fields of w
    // get no entries.
    if (cross) {
        out.push_back({prefix + ".encoder_attn_layer_norm.weight", {state}, false, &w.cross_ln_w});
        out.push_back({prefix + ".encoder_attn_layer_norm.bias", {state}, false, &w.cross_ln_b});
        add_attention(out, prefix + ".encoder_attn", state, w.cross);
    }
    out.push_back({prefix + ".final_layer_norm.weight", {state}, false, &w.mlp_ln_w});
    out.push_back({prefix + ".final_layer_norm.bias", {state}, false, &w.mlp_ln_b});
    // Input width comes first: with state 384 and ffn 1536, fc1 is {384, 1536} and fc2 is {1536,
    // 384}. Each bias has its matrix's output width.
    out.push_back({prefix + ".fc1.weight", {state, ffn}, true, &w.fc1_w});
    out.push_back({prefix + ".fc1.bias", {ffn}, false, &w.fc1_b});
    out.push_back({prefix + ".fc2.weight", {ffn, state}, true, &w.fc2_w});
    out.push_back({prefix + ".fc2.bias", {state}, false, &w.fc2_b});
}

}  // namespace

std::vector<TensorLayout> tensor_table(const HyperParams& p, Weights& w) {
    std::vector<TensorLayout> out;
    const int64_t audio = p.n_audio_state;
    const int64_t text = p.n_text_state;
    // The kernel width 3 comes first; PyTorch lists the same weight as [audio, n_mels, 3].
    out.push_back({"model.encoder.conv1.weight", {3, p.n_mels, audio}, false, &w.conv1_w});
    out.push_back({"model.encoder.conv1.bias", {audio}, false, &w.conv1_b});
    out.push_back({"model.encoder.conv2.weight", {3, audio, audio}, false, &w.conv2_w});
    out.push_back({"model.encoder.conv2.bias", {audio}, false, &w.conv2_b});
    out.push_back({"model.encoder.embed_positions.weight",
                   {audio, p.n_audio_ctx},
                   false,
                   &w.encoder_positions});
    // Sized before the loop because add_layer stores addresses inside the elements, which a later
    // resize could leave dangling. Calling again on the same Weights resets its layers.
    w.encoder.assign(static_cast<size_t>(p.n_audio_layer), {});
    for (int i = 0; i < p.n_audio_layer; ++i) {
        add_layer(out, "model.encoder.layers." + std::to_string(i), audio, p.n_audio_ffn, false,
                  w.encoder[static_cast<size_t>(i)]);
    }
    out.push_back({"model.encoder.layer_norm.weight", {audio}, false, &w.encoder_ln_w});
    out.push_back({"model.encoder.layer_norm.bias", {audio}, false, &w.encoder_ln_b});
    // One row of text values per token. No output projection is listed, since Whisper reuses this
    // matrix for it.
    out.push_back(
        {"model.decoder.embed_tokens.weight", {text, p.n_vocab}, true, &w.token_embedding});
    out.push_back({"model.decoder.embed_positions.weight",
                   {text, p.n_text_ctx},
                   false,
                   &w.decoder_positions});
    w.decoder.assign(static_cast<size_t>(p.n_text_layer), {});
    for (int i = 0; i < p.n_text_layer; ++i) {
        add_layer(out, "model.decoder.layers." + std::to_string(i), text, p.n_text_ffn, true,
                  w.decoder[static_cast<size_t>(i)]);
    }
    out.push_back({"model.decoder.layer_norm.weight", {text}, false, &w.decoder_ln_w});
    out.push_back({"model.decoder.layer_norm.bias", {text}, false, &w.decoder_ln_b});
    return out;
}

}  // namespace tavaro::whisper
