/*
 * Checks that a path names a regular file of the effective user, either by looking only or while
 * opening and, if needed, creating it. Both ways share one test, fed by lstat in the first case
 * and by the open descriptor in the second.
 */
#include "platform/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavaro::platform {

namespace {

std::string reason_for(const struct stat& st) {
    // Tested first, as a link is not a regular file either and would get the vaguer text.
    if (S_ISLNK(st.st_mode)) {
        return "is a symbolic link";
    }
    if (!S_ISREG(st.st_mode)) {
        return "is not a regular file";
    }
    if (st.st_uid != ::geteuid()) {
        return "belongs to another user";
    }
    return {};
}

}  // namespace

std::string foreign_file_reason(const std::filesystem::path& path) noexcept {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? std::string() : "cannot be examined";
    }
    return reason_for(st);
}

void touch_own_file(const std::filesystem::path& path, std::error_code& ec) noexcept {
    ec.clear();
    // O_NONBLOCK: opening a FIFO for writing fails at once (ENXIO) instead of
    // waiting for a reader; O_NOFOLLOW: a link fails with ELOOP.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        ec = {errno, std::generic_category()};
        return;
    }
    struct stat st {};
    // Examines what was opened, so renaming the path meanwhile cannot change the answer.
    if (::fstat(fd, &st) != 0) {
        ec = {errno, std::generic_category()};
    } else if (!reason_for(st).empty()) {
        ec = std::make_error_code(std::errc::operation_not_permitted);
    }
    // An earlier error is kept over one from close.
    if (::close(fd) != 0 && !ec) {
        ec = {errno, std::generic_category()};
    }
}

}  // namespace tavaro::platform
