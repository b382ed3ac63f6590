#pragma once

// Reads tensors out of a Hugging Face .safetensors file one at a time, so a
// conversion never holds more than one source tensor in memory.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace tavaro::whisper {

struct SafetensorsEntry {
    std::string dtype;           // "F32", "F16", "BF16"
    std::vector<int64_t> shape;  // outermost first, as PyTorch writes it
    uint64_t begin = 0;          // byte offsets into the data section
    uint64_t end = 0;
};

class SafetensorsFile final {
  public:
    // Checks the header and that the file holds every byte the header
    // names; throws ModelError.
    explicit SafetensorsFile(const std::filesystem::path& path);

    const std::map<std::string, SafetensorsEntry>& entries() const { return entries_; }
    // The tensor's values widened to float; throws ModelError.
    std::vector<float> read_f32(const std::string& name);

  private:
    std::filesystem::path path_;
    std::ifstream in_;
    uint64_t data_start_ = 0;
    std::map<std::string, SafetensorsEntry> entries_;
};

}  // namespace tavaro::whisper
