/* Force-included (-include) into ggml's C sources when scripts/build-ggml
 * cross-builds it for Windows. ggml-cpu.c turns off power throttling for its
 * worker threads through SetThreadInformation(ThreadPowerThrottling), which
 * Windows has had since 8 but whose declarations came to mingw-w64's headers
 * only in version 11; Debian 12 ships 10. Lowering _WIN32_WINNT instead would
 * also compile, but drops ggml's other Windows 8+ code. The import itself is
 * in mingw-w64 10's libkernel32.a. */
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
typedef enum _THREAD_INFORMATION_CLASS {
    ThreadMemoryPriority,
    ThreadAbsoluteCpuPriority,
    ThreadDynamicCodePolicy,
    ThreadPowerThrottling,
    ThreadInformationClassMax
} THREAD_INFORMATION_CLASS;

#define THREAD_POWER_THROTTLING_CURRENT_VERSION 1
#define THREAD_POWER_THROTTLING_EXECUTION_SPEED 0x1
#define THREAD_POWER_THROTTLING_VALID_FLAGS (THREAD_POWER_THROTTLING_EXECUTION_SPEED)

typedef struct _THREAD_POWER_THROTTLING_STATE {
    ULONG Version;
    ULONG ControlMask;
    ULONG StateMask;
} THREAD_POWER_THROTTLING_STATE;

WINBASEAPI WINBOOL WINAPI SetThreadInformation(HANDLE hThread,
                                               THREAD_INFORMATION_CLASS ThreadInformationClass,
                                               LPVOID ThreadInformation,
                                               DWORD ThreadInformationSize);
#endif
#endif

#endif
