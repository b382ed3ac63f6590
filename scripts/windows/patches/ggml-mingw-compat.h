/* Force-included (-include) into ggml's C sources when scripts/build-ggml
 * cross-builds it for Windows. ggml-cpu.c turns off power throttling for its
 * worker threads with SetThreadInformation(ThreadPowerThrottling, ...);
 * mingw-w64 10 (Debian 12) declares both but not the state structure and its
 * flags, which came in version 11. Lowering _WIN32_WINNT instead would also
 * compile, but drops ggml's other Windows 8+ code. */
#ifndef TAVARO_GGML_MINGW_COMPAT_H
#define TAVARO_GGML_MINGW_COMPAT_H

#if defined(__MINGW32__)
/* The same choices ggml makes before its own <windows.h>, so that including
 * it first here changes nothing for ggml's sources. */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#if __MINGW64_VERSION_MAJOR < 11 && _WIN32_WINNT >= 0x0602
#define THREAD_POWER_THROTTLING_CURRENT_VERSION 1
#define THREAD_POWER_THROTTLING_EXECUTION_SPEED 0x1
#define THREAD_POWER_THROTTLING_VALID_FLAGS (THREAD_POWER_THROTTLING_EXECUTION_SPEED)

typedef struct _THREAD_POWER_THROTTLING_STATE {
    ULONG Version;
    ULONG ControlMask;
    ULONG StateMask;
} THREAD_POWER_THROTTLING_STATE;

#endif
#endif

#endif
