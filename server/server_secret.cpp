#include "server/server_secret.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tavaro::server {

namespace {

std::runtime_error os_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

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

    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        randombytes_buf(secret.data(), secret.size());
        const ssize_t n = ::write(fd, secret.data(), secret.size());
        const bool synced = ::fsync(fd) == 0;
        ::close(fd);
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
