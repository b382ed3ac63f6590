#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavaro::server {

// The id git gives a file's content: SHA-1 over "blob <size>\0" and the
// bytes. The hub lists it as the `oid` of every file kept in git (its small
// files), so those are checked as surely as the large ones are by SHA-256.
// Fed in pieces as they arrive; `size` is the whole content's.
class GitBlobHash final {
  public:
    explicit GitBlobHash(std::uint64_t size);

    void update(const char* data, std::size_t size);
    // Lower-case hex; the object is spent afterwards.
    std::string hex();

  private:
    void consume(const unsigned char* block);
    void feed(const unsigned char* data, std::size_t size);

    std::array<std::uint32_t, 5> state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u,
                                        0xc3d2e1f0u};
    std::array<unsigned char, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace tavaro::server
