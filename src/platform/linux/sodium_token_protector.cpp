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

constexpr char _marker[] = "TVP1";
constexpr std::size_t _marker_size = sizeof(_marker) - 1;

std::runtime_error _errno_error(const std::string& what, const std::filesystem::path& path) {
    return std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

void _ensure_sodium() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

// Reads exactly the key's size from an open descriptor.
bool _read_all(int fd, unsigned char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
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

bool _write_all(int fd, const unsigned char* data, std::size_t size) {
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

SodiumTokenProtector::SodiumTokenProtector(std::filesystem::path key_directory)
    : _key_path(std::move(key_directory) / "token.key") {}

const SodiumTokenProtector::Key& SodiumTokenProtector::_key(bool create) {
    if (_loaded) {
        return *_loaded;
    }
    _ensure_sodium();
    Key key{};
    int fd = ::open(_key_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        const auto dir = _key_path.parent_path();
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());
        }
        ::chmod(dir.c_str(), 0700);
        crypto_secretbox_keygen(key.data());
        fd = ::open(_key_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const bool ok = _write_all(fd, key.data(), key.size()) && ::fsync(fd) == 0;
            ::close(fd);
            if (!ok) {
                ::unlink(_key_path.c_str());
                throw _errno_error("cannot write", _key_path);
            }
            _loaded = key;
            return *_loaded;
        }
        if (errno != EEXIST) {
            throw _errno_error("cannot create", _key_path);
        }
        // Another process created it first: use theirs.
        fd = ::open(_key_path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        throw _errno_error("cannot open", _key_path);
    }
    const bool ok = _read_all(fd, key.data(), key.size());
    ::close(fd);
    if (!ok) {
        throw std::runtime_error("the key file " + _key_path.string() + " is damaged");
    }
    _loaded = key;
    return *_loaded;
}

std::string SodiumTokenProtector::protect(std::string_view clear) {
    std::lock_guard lock(_mutex);
    const Key& key = _key(true);

    std::vector<unsigned char> blob(_marker_size + crypto_secretbox_NONCEBYTES +
                                    crypto_secretbox_MACBYTES + clear.size());
    std::memcpy(blob.data(), _marker, _marker_size);
    unsigned char* nonce = blob.data() + _marker_size;
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), nonce,
                          key.data());

    std::string out(sodium_base64_encoded_len(blob.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), blob.data(), blob.size(),
                      sodium_base64_VARIANT_ORIGINAL);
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
        _ensure_sodium();
        if (sodium_base642bin(blob.data(), blob.size(), stored.data(), stored.size(), nullptr,
                              &blob_size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
            return std::nullopt;
        }
        constexpr std::size_t header = _marker_size + crypto_secretbox_NONCEBYTES;
        if (blob_size < header + crypto_secretbox_MACBYTES ||
            std::memcmp(blob.data(), _marker, _marker_size) != 0) {
            return std::nullopt;
        }
        std::lock_guard lock(_mutex);
        const Key& key = _key(false);
        const unsigned char* nonce = blob.data() + _marker_size;
        std::string clear(blob_size - header - crypto_secretbox_MACBYTES, '\0');
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                       blob.data() + header, blob_size - header, nonce,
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
