/*
 * Computes a SHA-1 digest over git's blob header followed by the content. The constructor feeds
 * the header, update feeds the content, and both go through feed, which cuts the stream into
 * 64-byte blocks for consume to mix into state_. hex adds the padding through the same path and
 * prints the state, so it must come last.
 */
#include "server/git_blob_hash.h"

#include <algorithm>
#include <cstdio>

namespace tavaro::server {
namespace {

// bits must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined.
std::uint32_t rotate_left(std::uint32_t v, int bits) {
    return (v << bits) | (v >> (32 - bits));
}

}  // namespace

GitBlobHash::GitBlobHash(std::uint64_t size) {
    const std::string header = "blob " + std::to_string(size);
    // The extra byte is the terminating NUL of c_str(), which belongs to the header: size 12 feeds
    // "blob 12" and a zero, eight bytes. The size is hashed before any content, so a wrong one
    // changes the id.
    feed(reinterpret_cast<const unsigned char*>(header.c_str()), header.size() + 1);
}

void GitBlobHash::update(const char* data, std::size_t size) {
    feed(reinterpret_cast<const unsigned char*>(data), size);
}

void GitBlobHash::feed(const unsigned char* data, std::size_t size) {
    total_ += size;
    while (size > 0) {
        // Whole blocks are hashed straight from the caller's memory, but only with an empty
        // buffer, or bytes would be taken out of order. With 8 buffered and 100 arriving, 56 fill
        // the buffer and 44 remain in it.
        if (buffered_ == 0 && size >= buffer_.size()) {
            consume(data);
            data += buffer_.size();
            size -= buffer_.size();
            continue;
        }
        const std::size_t n = std::min(size, buffer_.size() - buffered_);
        std::copy(data, data + n, buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_));
        buffered_ += n;
        data += n;
        size -= n;
        if (buffered_ == buffer_.size()) {
            consume(buffer_.data());
            buffered_ = 0;
        }
    }
}

void GitBlobHash::consume(const unsigned char* block) {
    std::array<std::uint32_t, 80> w{};
    for (int t = 0; t < 16; ++t) {
        // SHA-1 reads its words big-endian; assembling them by shifts gives the same result on any
        // host.
        w[t] = (std::uint32_t{block[4 * t]} << 24) | (std::uint32_t{block[4 * t + 1]} << 16) |
               (std::uint32_t{block[4 * t + 2]} << 8) | std::uint32_t{block[4 * t + 3]};
    }
    for (int t = 16; t < 80; ++t) {
        w[t] = rotate_left(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    for (int t = 0; t < 80; ++t) {
        std::uint32_t f = 0;
        std::uint32_t k = 0;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdcu;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6u;
        }
        const std::uint32_t next = rotate_left(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = rotate_left(b, 30);
        b = a;
        a = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
}

std::string GitBlobHash::hex() {
    // Taken before the padding is fed, because feed adds to total_ and the length must cover only
    // the header and content.
    const std::uint64_t bits = total_ * 8;
    std::array<unsigned char, 72> tail{};
    tail[0] = 0x80;
    // Padding up to 56 bytes into a block, then the length in bits.
    const std::size_t pad = (buffered_ < 56 ? 56 : 120) - buffered_;
    for (int i = 0; i < 8; ++i) {
        tail[pad + static_cast<std::size_t>(i)] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    }
    const std::uint64_t counted = total_;
    feed(tail.data(), pad + 8);
    total_ = counted;
    std::string out;
    // Eight hex digits and the terminating NUL; %08x keeps leading zeros, so the id is always 40
    // characters.
    char digits[9];
    for (const std::uint32_t word : state_) {
        std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(word));
        out += digits;
    }
    return out;
}

}  // namespace tavaro::server
