#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tavaro::platform {

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// rename(2) replaces the name atomically whoever holds the old file open.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& ec) noexcept {
    std::filesystem::rename(from, to, ec);
}

void write_file_durably(const std::filesystem::path& path, std::string_view bytes,
                        std::error_code& ec) noexcept {
    ec.clear();
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    // A fresh file: whatever an earlier run left under the name (a link
    // elsewhere, other permissions) is not written through.
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        ec = last_error();
        return;
    }
    bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
    if (!ok) {
        ec = last_error();
    }
    if (::close(fd) != 0 && ok) {
        ec = last_error();
        ok = false;
    }
    if (ok) {
        replace_file(tmp, path, ec);
        ok = !ec;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return;
    }
    // The rename itself is only on the disk once the folder is. A folder
    // that cannot be opened or synced (some file systems refuse) is left to
    // the kernel's own flush: the new file is in place either way.
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
}

std::string read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                              std::error_code& ec) noexcept {
    ec.clear();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        ec = last_error();
        return {};
    }
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ec = last_error();
    } else if (!S_ISREG(st.st_mode)) {
        ec = std::make_error_code(std::errc::invalid_argument);
    } else if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
        ec = std::make_error_code(std::errc::file_too_large);
    } else {
        try {
            // The file may grow while it is read: one byte past the limit
            // is enough to know.
            out.resize(static_cast<std::size_t>(st.st_size) + 1);
            std::size_t used = 0;
            for (;;) {
                if (used == out.size()) {
                    if (out.size() > max_bytes) {
                        ec = std::make_error_code(std::errc::file_too_large);
                        break;
                    }
                    out.resize(std::min(max_bytes + 1, out.size() * 2));
                }
                const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0) {
                    ec = last_error();
                    break;
                }
                if (n == 0) {
                    break;
                }
                used += static_cast<std::size_t>(n);
            }
            out.resize(used);
        } catch (...) {
            ec = std::make_error_code(std::errc::not_enough_memory);
        }
    }
    ::close(fd);
    if (ec) {
        out.clear();
    }
    return out;
}

}  // namespace tavaro::platform
