/*
 * Encrypts strings under a key kept in a file and decrypts them again. Both directions get the key
 * from load_key, which reads the file once and then answers from loaded_. Only protect may create
 * the key; unprotect does without, since a new key could not open an existing value. Both hold
 * mutex_ around load_key, which does not lock for itself. protect reports failure by throwing,
 * unprotect by returning nullopt.
 */
#include "platform/linux/sodium_token_protector.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavaro::platform {
namespace {

constexpr char kMarker[] = "TVP1";
// Leaves out the terminating zero: 5 - 1 = 4 bytes.
constexpr std::size_t kMarkerSize = sizeof(kMarker) - 1;

std::runtime_error errno_error(const std::string& what, const std::filesystem::path& path) {
    return std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

void ensure_sodium() {
    // sodium_init returns 1 when it has already run, so only a negative result is a failure and
    // repeated calls are fine.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

// Reads exactly the key's size from an open descriptor.
bool read_all(int fd, unsigned char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the file ended early, so a key file shorter than the key is refused.
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

SodiumTokenProtector::SodiumTokenProtector(const std::filesystem::path& key_directory)
    : key_path_(key_directory / "token.key") {}

const SodiumTokenProtector::Key& SodiumTokenProtector::load_key(bool create) {
    if (loaded_) {
        return *loaded_;
    }
    ensure_sodium();
    Key key{};
    int fd = ::open(key_path_.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing file leads to a new key. One that exists but cannot be opened ends in the
    // throw below, because replacing it would make stored tokens unreadable.
    if (fd < 0 && errno == ENOENT && create) {
        const auto dir = key_path_.parent_path();
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());
        }
        ::chmod(dir.c_str(), 0700);
        crypto_secretbox_keygen(key.data());
        // O_EXCL refuses to overwrite a key that appeared since the first open; the key generated
        // here is then replaced by the one in the file.
        fd = ::open(key_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Synced before first use: tokens encrypted under a key that never reached the disk
            // would be lost.
            const bool ok = write_all(fd, key.data(), key.size()) && ::fsync(fd) == 0;
            ::close(fd);
            if (!ok) {
                ::unlink(key_path_.c_str());
                throw errno_error("cannot write", key_path_);
            }
            loaded_ = key;
            return *loaded_;
        }
        if (errno != EEXIST) {
            throw errno_error("cannot create", key_path_);
        }
        // Another process created it first: use theirs.
        fd = ::open(key_path_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        throw errno_error("cannot open", key_path_);
    }
    const bool ok = read_all(fd, key.data(), key.size());
    ::close(fd);
    if (!ok) {
        throw std::runtime_error("the key file " + key_path_.string() + " is damaged");
    }
    loaded_ = key;
    return *loaded_;
}

std::string SodiumTokenProtector::protect(std::string_view clear) {
    std::lock_guard lock(mutex_);
    const Key& key = load_key(true);

    // Layout: marker 4, nonce 24, tag 16, then as many bytes as the text. Empty text gives 44
    // bytes.
    std::vector<unsigned char> blob(kMarkerSize + crypto_secretbox_NONCEBYTES +
                                    crypto_secretbox_MACBYTES + clear.size());
    std::memcpy(blob.data(), kMarker, kMarkerSize);
    unsigned char* nonce = blob.data() + kMarkerSize;
    // A nonce must not repeat under one key, so each call draws a new one; equal texts therefore
    // give different results.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), nonce,
                          key.data());

    std::string out(sodium_base64_encoded_len(blob.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), blob.data(), blob.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The computed length counts a terminating zero: 44 bytes need 61 characters, trimmed here to
    // 60.
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<std::string> SodiumTokenProtector::unprotect(std::string_view stored) noexcept {
    if (stored.empty()) {
        return std::nullopt;
    }
    try {
        std::vector<unsigned char> blob(stored.size());
        std::size_t blob_size = 0;
        ensure_sodium();
        // With no end pointer passed, trailing characters that are not Base64 make the decoding
        // fail. Decoded data is shorter than its text, so a buffer of the stored size is enough.
        if (sodium_base642bin(blob.data(), blob.size(), stored.data(), stored.size(), nullptr,
                              &blob_size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
            return std::nullopt;
        }
        constexpr std::size_t kHeader = kMarkerSize + crypto_secretbox_NONCEBYTES;
        // The size check also keeps the subtraction for the clear text's length from wrapping
        // below zero.
        if (blob_size < kHeader + crypto_secretbox_MACBYTES ||
            std::memcmp(blob.data(), kMarker, kMarkerSize) != 0) {
            return std::nullopt;
        }
        std::lock_guard lock(mutex_);
        const Key& key = load_key(false);
        const unsigned char* nonce = blob.data() + kMarkerSize;
        std::string clear(blob_size - kHeader - crypto_secretbox_MACBYTES, '\0');
        // Fails when the tag does not match, be it through another key or altered bytes.
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                       blob.data() + kHeader, blob_size - kHeader, nonce,
                                       key.data()) != 0) {
            return std::nullopt;
        }
        return clear;
    } catch (...) {
        // No key (another account's data directory) or an unreadable one: the
        // value is not ours, so the caller takes it as it stands.
        return std::nullopt;
    }
}

}  // namespace tavaro::platform
