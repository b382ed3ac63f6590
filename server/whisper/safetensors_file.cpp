/*
 * Opens a tensor container made of an 8-byte length, a JSON header of that length and a data
 * section, and serves its tensors as floats. The constructor parses the header, matches each
 * tensor's byte range against its type and shape, and compares the furthest end with the file's
 * size. What passes goes into entries_, and the stream stays open. read_f32 relies on those checks
 * when it seeks to one tensor, reads its bytes and widens them.
 */
#include "server/whisper/safetensors_file.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "server/whisper/model.h"

namespace tavaro::whisper {
namespace {

// A header larger than this is not a model's table of contents.
constexpr uint64_t kMaxHeader = 100ULL * 1024 * 1024;

// Bytes per value; 0 marks a type the constructor rejects, so read_f32 meets only these three.
size_t dtype_size(const std::string& dtype) {
    if (dtype == "F32") {
        return 4;
    }
    if (dtype == "F16" || dtype == "BF16") {
        return 2;
    }
    return 0;
}

// Rebuilds the half's sign, 5-bit exponent and 10-bit mantissa as float bits. The exponent bias
// moves from 15 to 127 and the mantissa up by 13 bits: 0x3C00 has exponent 15, which becomes 127
// and gives 0x3F800000, or 1.0.
float half_to_float(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000U) << 16;
    uint32_t exponent = (h >> 10) & 0x1FU;
    uint32_t mantissa = h & 0x3FFU;
    uint32_t bits = 0;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // Subnormal: shift until the leading one reaches the implicit bit.
            exponent = 127 - 15 + 1;
            // Each shift lowers the exponent by one to keep the value: 0x0001 shifts ten times,
            // the exponent falls from 113 to 103, and the result is 2^-24. A zero mantissa is
            // handled above, as it would never leave this loop.
            while ((mantissa & 0x400U) == 0) {
                mantissa <<= 1;
                --exponent;
            }
            bits = sign | (exponent << 23) | ((mantissa & 0x3FFU) << 13);
        }
    } else if (exponent == 0x1F) {
        bits = sign | 0x7F800000U | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float out = 0;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

}  // namespace

SafetensorsFile::SafetensorsFile(const std::filesystem::path& path) : path_(path) {
    const std::string name = path.filename().string();
    std::error_code ec;
    const uint64_t file_size = std::filesystem::file_size(path, ec);
    if (ec) {
        throw ModelError(name + " cannot be read: " + ec.message());
    }
    in_.open(path, std::ios::binary);
    if (!in_) {
        throw ModelError(name + " cannot be opened");
    }
    unsigned char length_bytes[8] = {};
    if (file_size < 8 || !in_.read(reinterpret_cast<char*>(length_bytes), 8)) {
        throw ModelError(name + " is truncated (found " + std::to_string(file_size) +
                         " bytes, not even its header)");
    }
    uint64_t header_size = 0;
    // The length is little-endian, so the last byte goes in first: 10 01 followed by six zero
    // bytes gives 0x0110, or 272, whatever the host's byte order.
    for (int i = 7; i >= 0; --i) {
        header_size = (header_size << 8) | length_bytes[i];
    }
    if (header_size > kMaxHeader) {
        throw ModelError(name + " is damaged: its header claims " + std::to_string(header_size) +
                         " bytes");
    }
    if (file_size < 8 + header_size) {
        throw ModelError(name + " is truncated (expected at least " +
                         std::to_string(8 + header_size) + " bytes, found " +
                         std::to_string(file_size) + ")");
    }
    std::string header(header_size, '\0');
    if (!in_.read(header.data(), static_cast<std::streamsize>(header_size))) {
        throw ModelError(name + " cannot be read");
    }
    data_start_ = 8 + header_size;
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(header);
    } catch (const nlohmann::json::exception& e) {
        throw ModelError(name + " is damaged: its header is not JSON (" + e.what() + ")");
    }
    if (!json.is_object()) {
        throw ModelError(name + " is damaged: its header is not a JSON object");
    }
    uint64_t data_end = 0;
    for (const auto& [key, value] : json.items()) {
        if (key == "__metadata__") {
            continue;
        }
        try {
            SafetensorsEntry entry;
            entry.dtype = value.at("dtype").get<std::string>();
            entry.shape = value.at("shape").get<std::vector<int64_t>>();
            const auto offsets = value.at("data_offsets").get<std::vector<uint64_t>>();
            if (offsets.size() != 2 || offsets[1] < offsets[0]) {
                throw ModelError(name + " is damaged: bad offsets for " + key);
            }
            entry.begin = offsets[0];
            entry.end = offsets[1];
            const size_t element = dtype_size(entry.dtype);
            if (element == 0) {
                throw ModelError(name + ": tensor " + key + " has type " + entry.dtype +
                                 ", which is not supported (F32, F16, BF16 are)");
            }
            // Starting at 1 makes an empty shape a single value; a zero dimension gives 0 values
            // and so needs an empty byte range.
            uint64_t count = 1;
            for (const int64_t d : entry.shape) {
                if (d < 0) {
                    throw ModelError(name + " is damaged: negative shape for " + key);
                }
                count *= static_cast<uint64_t>(d);
            }
            // An F16 tensor of shape [3, 80, 384] has 92160 values and must span 184320 bytes.
            // read_f32 sizes its output from the byte range alone, so it relies on this match.
            if (count * element != entry.end - entry.begin) {
                throw ModelError(name + " is damaged: " + key + " has " +
                                 std::to_string(entry.end - entry.begin) +
                                 " bytes for its shape of " + std::to_string(count) + " values");
            }
            // The header's keys need not follow the order of the data, so the furthest end is
            // tracked, not the last one seen.
            data_end = std::max(data_end, entry.end);
            entries_.emplace(key, std::move(entry));
        } catch (const nlohmann::json::exception& e) {
            throw ModelError(name + " is damaged: bad entry for " + key + " (" + e.what() + ")");
        }
    }
    if (file_size < data_start_ + data_end) {
        throw ModelError(name + " is truncated (expected " +
                         std::to_string(data_start_ + data_end) + " bytes, found " +
                         std::to_string(file_size) + ")");
    }
}

// Tensors can be read in any order, but each call moves the one shared stream, so calls on the
// same object must not overlap.
std::vector<float> SafetensorsFile::read_f32(const std::string& name) {
    const auto it = entries_.find(name);
    if (it == entries_.end()) {
        throw ModelError(path_.filename().string() + " lacks the tensor " + name);
    }
    const SafetensorsEntry& entry = it->second;
    std::vector<char> raw(entry.end - entry.begin);
    // A failed earlier read leaves the stream's error flags set, and seekg would then fail too.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(data_start_ + entry.begin));
    if (!in_.read(raw.data(), static_cast<std::streamsize>(raw.size()))) {
        throw ModelError(path_.filename().string() + ": reading " + name + " failed");
    }
    std::vector<float> out;
    if (entry.dtype == "F32") {
        out.resize(raw.size() / 4);
        std::memcpy(out.data(), raw.data(), raw.size());
        return out;
    }
    out.resize(raw.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        uint16_t h = 0;
        std::memcpy(&h, raw.data() + 2 * i, 2);
        // BF16 is the upper half of a 32-bit float, so 0x3F80 becomes 0x3F800000, which is 1.0.
        if (entry.dtype == "BF16") {
            const uint32_t bits = static_cast<uint32_t>(h) << 16;
            std::memcpy(&out[i], &bits, 4);
        } else {
            out[i] = half_to_float(h);
        }
    }
    return out;
}

}  // namespace tavaro::whisper
