/*
 * Provides the server's secret as a fixed-size ServerSecret, from one of two sources. An operator
 * may supply it through a file or the environment, as raw bytes or as text that is hashed to size;
 * otherwise one is generated in the data folder on first use and read back on later starts. The
 * data folder must exist before a secret can be created in it. Failures throw, and secret files
 * open to group or others are refused on both paths.
 */
#include "server/server_secret.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tavaro::server {

namespace {

std::runtime_error os_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

constexpr size_t kMinSecretText = 32;

// Hashes text of any length from 32 characters up into the key. Trailing line ends and spaces go
// first, so a file saved with a final newline gives the same key as the same text in the
// environment. The length is checked after trimming, so padding does not count. The text is taken
// by value, and that copy is wiped once hashed.
ServerSecret secret_from_text(std::string text, const std::string& source) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.size() < kMinSecretText) {
        throw std::runtime_error(source + " must hold at least " + std::to_string(kMinSecretText) +
                                 " characters (for example: openssl rand -base64 48)");
    }
    ServerSecret secret{};
    crypto_hash_sha256(secret.data(), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size());
    sodium_memzero(text.data(), text.size());
    return secret;
}

}  // namespace

// A given file takes precedence over the environment variable, and a problem with it throws
// instead of falling back. An empty result therefore means that neither source was set.
std::optional<ServerSecret> load_shared_secret(const std::filesystem::path& file) {
    if (file.empty()) {
        const char* env = std::getenv("TAVARO_SERVER_SECRET");
        if (env == nullptr || *env == '\0') {
            return std::nullopt;
        }
        return secret_from_text(env, "TAVARO_SERVER_SECRET");
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw os_error("opening the secret file " + file.string() + " failed");
    }
    struct stat st {};
    // Opening a directory for reading succeeds, so the file type has to be checked separately.
    // Checking the open descriptor, not the path, ensures that the file examined is the one read
    // below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error(file.string() + " is not a readable file");
    }
    // 077 covers all group and other permission bits: 0640 leaves 040 and is refused, 0600 leaves
    // 0 and passes.
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        throw std::runtime_error(file.string() +
                                 " is readable by other users; make it 0600 (chmod 600)");
    }
    std::string content;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            content.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
        // Stops reading soon after 64 KiB, so a wrongly chosen huge file or an endless one cannot
        // fill the memory.
        if (content.size() > 65536) {
            break;
        }
    }
    ::close(fd);
    sodium_memzero(buf, sizeof buf);
    // Content of exactly the key's size is used as raw bytes, without trimming or hashing. This
    // lets a server_secret file written by load_or_create_secret be passed on to other instances
    // unchanged.
    if (content.size() == ServerSecret{}.size()) {
        ServerSecret secret{};
        std::copy(content.begin(), content.end(), secret.begin());
        sodium_memzero(content.data(), content.size());
        return secret;
    }
    return secret_from_text(std::move(content), file.string());
}

// An existing folder keeps its permissions. Parents are created with default permissions, but the
// folder itself goes through mkdir to get 0700. An error with the parents is not checked here
// because mkdir then fails and reports it. EEXIST is accepted in case another process created the
// folder in between.
void ensure_data_dir(const std::filesystem::path& data_dir) {
    std::error_code ec;
    if (std::filesystem::is_directory(data_dir, ec)) {
        return;
    }
    std::filesystem::create_directories(data_dir.parent_path(), ec);
    if (::mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw os_error("creating the data folder " + data_dir.string() + " failed");
    }
}

ServerSecret load_or_create_secret(const std::filesystem::path& data_dir) {
    const std::filesystem::path file = data_dir / "server_secret";
    ServerSecret secret{};

    // O_EXCL makes creation the test for a first start: just one process can create the file, and
    // an existing secret is never overwritten. Replacing it would change the key for everything
    // signed before.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        randombytes_buf(secret.data(), secret.size());
        const ssize_t n = ::write(fd, secret.data(), secret.size());
        const bool synced = ::fsync(fd) == 0;
        ::close(fd);
        // The secret is returned only once it is on disk in full. A partial file is removed, since
        // the next start would otherwise find it and reject it as damaged.
        if (n != static_cast<ssize_t>(secret.size()) || !synced) {
            ::unlink(file.c_str());
            throw os_error("writing " + file.string() + " failed");
        }
        return secret;
    }
    if (errno != EEXIST) {
        throw os_error("creating " + file.string() + " failed");
    }

    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw os_error("opening " + file.string() + " failed");
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        throw os_error("reading the state of " + file.string() + " failed");
    }
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        throw std::runtime_error(file.string() +
                                 " is readable by other users; make it 0600 (chmod 600)");
    }
    const ssize_t n = ::read(fd, secret.data(), secret.size());
    ::close(fd);
    if (n != static_cast<ssize_t>(secret.size())) {
        throw std::runtime_error(file.string() + " is damaged (expected " +
                                 std::to_string(secret.size()) + " bytes)");
    }
    return secret;
}

}  // namespace tavaro::server
