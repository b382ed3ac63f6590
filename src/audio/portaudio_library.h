#pragma once

#include <stdexcept>
#include <string>

namespace tavaro::audio {

// A failed PortAudio call: what was attempted and PortAudio's own reason.
class PortAudioError : public std::runtime_error {
  public:
    PortAudioError(const std::string& what_failed, int code);
    int code() const { return code_; }

  private:
    int code_;
};

// Throws PortAudioError("<what> failed: <reason>") when `result` is negative.
void check_pa(int result, const char* what);

// The one owner of PortAudio's global state: Pa_Initialize on construction
// (after quieting the sound libraries' stderr noise), Pa_Terminate on
// destruction, which also closes every stream still open. PortAudio lists the
// devices only at initialisation, so a fresh owner is how a newly connected
// microphone becomes visible.
class PortAudioLibrary final {
  public:
    // Throws PortAudioError when PortAudio cannot be initialised.
    PortAudioLibrary();
    ~PortAudioLibrary();
    PortAudioLibrary(const PortAudioLibrary&) = delete;
    PortAudioLibrary& operator=(const PortAudioLibrary&) = delete;
};

}  // namespace tavaro::audio
