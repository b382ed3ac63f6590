/*
 * Writes mono 32-bit float WAVs through libsndfile, to a path or into a string, and reads files
 * back as raw bytes. Both writers take the same steps: open under a shared mutex, switch off the
 * PEAK chunk, write the samples, save any write error, close, and only then throw. The in-memory
 * writer gives libsndfile callbacks over a MemoryFile, which must stay in place until the handle
 * is closed because the callbacks work on its address.
 */
#include "pipeline/wav_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "platform/c_file_name.h"

namespace tavaro::pipeline {
namespace {

// libsndfile's virtual I/O over a growing string: the header is written
// first and patched by seeking back at close, so writes may land anywhere.
struct MemoryFile {
    std::string bytes;
    sf_count_t pos = 0;

    static sf_count_t length(void* self) {
        return static_cast<sf_count_t>(static_cast<MemoryFile*>(self)->bytes.size());
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        auto* f = static_cast<MemoryFile*>(self);
        // Any `whence` other than SEEK_CUR and SEEK_END counts from the start of the file.
        const sf_count_t base = whence == SEEK_CUR   ? f->pos
                                : whence == SEEK_END ? static_cast<sf_count_t>(f->bytes.size())
                                                     : 0;
        // A target before the start is refused and the position stays put. A target past the end
        // is accepted; a later write there fills the gap with zero bytes.
        if (base + offset < 0) {
            return -1;
        }
        f->pos = base + offset;
        return f->pos;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* self) {
        auto* f = static_cast<MemoryFile*>(self);
        const auto size = static_cast<sf_count_t>(f->bytes.size());
        // Reads at most what is left: with 44 bytes, position 40 and a count of 10, n is 4. A
        // position past the end leaves a negative rest, which is clamped to 0.
        const sf_count_t n = std::clamp<sf_count_t>(size - f->pos, 0, count);
        std::memcpy(ptr, f->bytes.data() + f->pos, static_cast<std::size_t>(n));
        f->pos += n;
        return n;
    }
    static sf_count_t write(const void* ptr, sf_count_t count, void* self) {
        auto* f = static_cast<MemoryFile*>(self);
        const auto end = static_cast<std::size_t>(f->pos + count);
        // The string grows only when the write passes its end: 100 bytes at position 44 need a
        // size of 144, while patching a header field overwrites bytes and leaves the size alone.
        if (end > f->bytes.size()) {
            f->bytes.resize(end);
        }
        std::memcpy(f->bytes.data() + f->pos, ptr, static_cast<std::size_t>(count));
        f->pos += count;
        return count;
    }
    static sf_count_t tell(void* self) { return static_cast<MemoryFile*>(self)->pos; }
};

// libsndfile keeps the reason of a failed open in process-wide state until
// it is read back, and chunks are built on several threads.
std::mutex& sndfile_open_mutex() {
    // One mutex for the process, shared by both writers; C++ makes its first construction
    // thread-safe.
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::string float_wav_bytes(std::span<const float> samples, int sample_rate) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // The order is fixed by libsndfile's struct: length, seek, read, write, tell.
    SF_VIRTUAL_IO io{&MemoryFile::length, &MemoryFile::seek, &MemoryFile::read, &MemoryFile::write,
                     &MemoryFile::tell};
    MemoryFile file;
    // The header, 4 bytes per sample and a little slack: one allocation.
    file.bytes.reserve(samples.size() * sizeof(float) + 128);
    SNDFILE* raw = nullptr;
    {
        // The lock also covers reading the error text, or another thread's open could replace the
        // reason first. It is released before the samples are written, so chunks are encoded in
        // parallel.
        std::lock_guard lock(sndfile_open_mutex());
        raw = sf_open_virtual(&io, SFM_WRITE, &info, &file);
        if (raw == nullptr) {
            throw std::runtime_error(std::string("cannot build a WAV chunk: ") +
                                     sf_strerror(nullptr));
        }
    }
    // Has to come before the first write, while the header can still change. It keeps these bytes
    // the same as those of write_float_wav.
    sf_command(raw, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    const sf_count_t wanted = static_cast<sf_count_t>(samples.size());
    const sf_count_t written = sf_writef_float(raw, samples.data(), wanted);
    // The reason is copied now because sf_strerror needs a handle that is still open.
    const std::string write_error = written == wanted ? std::string() : sf_strerror(raw);
    // Closing patches the final sizes into the header, so `file.bytes` is complete only after
    // this. It also comes before the throws below, so that they do not leak the handle.
    const int close_result = sf_close(raw);
    if (!write_error.empty()) {
        throw std::runtime_error("cannot build a WAV chunk: " + write_error);
    }
    if (close_result != 0) {
        throw std::runtime_error(std::string("cannot finish a WAV chunk: ") +
                                 sf_error_number(close_result));
    }
    // A member of a local is not moved implicitly, so without std::move the whole WAV would be
    // copied.
    return std::move(file.bytes);
}

void write_float_wav(const std::filesystem::path& path, std::span<const float> samples,
                     int sample_rate) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* raw = nullptr;
    {
        std::lock_guard lock(sndfile_open_mutex());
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
    // With one channel a frame is a single sample, so the frame count equals the sample count.
    const sf_count_t written = sf_writef_float(raw, samples.data(), wanted);
    const std::string write_error = written == wanted ? std::string() : sf_strerror(raw);
    const int close_result = sf_close(raw);
    // A write error is reported ahead of a close error, since it came first.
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
    // Calling str() on an rvalue hands over the stream's buffer instead of copying the file's
    // contents. An empty file gives an empty string.
    return std::move(bytes).str();
}

}  // namespace tavaro::pipeline
