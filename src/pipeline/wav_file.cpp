#include "pipeline/wav_file.h"

#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "platform/c_file_name.h"

namespace tavaro::pipeline {
void write_float_wav(const std::filesystem::path& path, std::span<const float> samples,
                     int sample_rate) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* raw = nullptr;
    {
        // libsndfile keeps the reason of a failed open in process-wide state
        // until it is read back, and chunks are written on several threads.
        static std::mutex open_mutex;
        std::lock_guard lock(open_mutex);
        raw = sf_open(platform::c_file_name(path).c_str(), SFM_WRITE, &info);
        if (raw == nullptr) {
            throw std::runtime_error("cannot create " + path.string() + ": " +
                                     sf_strerror(nullptr));
        }
    }
    // A plain float file: fmt, fact and data, without libsndfile's optional
    // PEAK chunk.
    sf_command(raw, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    const sf_count_t wanted = static_cast<sf_count_t>(samples.size());
    const sf_count_t written = sf_writef_float(raw, samples.data(), wanted);
    const std::string write_error = written == wanted ? std::string() : sf_strerror(raw);
    const int close_result = sf_close(raw);
    if (!write_error.empty()) {
        throw std::runtime_error("cannot write " + path.string() + ": " + write_error);
    }
    if (close_result != 0) {
        throw std::runtime_error("cannot finish " + path.string() + ": " +
                                 sf_error_number(close_result));
    }
}

std::string read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    }
    // Through the stream buffer rather than istreambuf_iterator, which GCC 12
    // at -O3 takes for a possible null dereference inside libstdc++.
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return std::move(bytes).str();
}

}  // namespace tavaro::pipeline
