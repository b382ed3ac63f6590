#include "platform/audio_backend_noise.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace tavaro::platform {
namespace {

// alsa-lib's snd_lib_error_handler_t; the variadic tail is never read.
extern "C" void quiet_alsa(const char* /*file*/, int /*line*/, const char* /*function*/,
                           int /*err*/, const char* /*fmt*/, ...) {}
extern "C" void quiet_jack(const char* /*msg*/) {}

using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
using AlsaSetHandler = int (*)(AlsaHandler);
using JackHandler = void (*)(const char*);
using JackSetHandler = void (*)(JackHandler);

template <typename Fn>
Fn symbol(void* lib, const char* name) {
    void* sym = dlsym(lib, name);
    Fn fn = nullptr;
    static_assert(sizeof fn == sizeof sym);
    std::memcpy(&fn, &sym, sizeof fn);
    return fn;
}

// Only libraries PortAudio already pulled in are touched (RTLD_NOLOAD): the
// program does not depend on JACK being installed.
void* loaded(const char* soname) {
    return dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
}

// Shared by every QuietStandardError alive: the first one redirects, the
// last one restores.
struct Redirect {
    std::mutex mutex;
    int depth = 0;
    int saved = -1;
};

Redirect& redirect() {
    static Redirect r;
    return r;
}

}  // namespace

void silence_audio_backend_noise() noexcept {
    if (void* alsa = loaded("libasound.so.2"); alsa != nullptr) {
        if (auto set = symbol<AlsaSetHandler>(alsa, "snd_lib_error_set_handler")) {
            set(&quiet_alsa);
        }
        dlclose(alsa);
    }
    if (void* jack = loaded("libjack.so.0"); jack != nullptr) {
        if (auto set = symbol<JackSetHandler>(jack, "jack_set_error_function")) {
            set(&quiet_jack);
        }
        if (auto set = symbol<JackSetHandler>(jack, "jack_set_info_function")) {
            set(&quiet_jack);
        }
        dlclose(jack);
    }
}

QuietStandardError::QuietStandardError() noexcept {
    Redirect& r = redirect();
    std::lock_guard lock(r.mutex);
    if (r.depth++ > 0) {
        return;
    }
    std::fflush(stderr);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) {
        return;
    }
    r.saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (r.saved >= 0 && dup2(null_fd, STDERR_FILENO) < 0) {
        close(r.saved);
        r.saved = -1;
    }
    close(null_fd);
}

QuietStandardError::~QuietStandardError() {
    Redirect& r = redirect();
    std::lock_guard lock(r.mutex);
    if (--r.depth > 0 || r.saved < 0) {
        return;
    }
    std::fflush(stderr);
    // Nothing sensible is left to do if the old descriptor cannot come back.
    (void)dup2(r.saved, STDERR_FILENO);
    close(r.saved);
    r.saved = -1;
}

}  // namespace tavaro::platform
