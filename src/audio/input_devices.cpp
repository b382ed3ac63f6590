/*
 * Lists PortAudio's input devices and finds one again by name and host API. Both walks go through
 * input_device(), which filters out devices that cannot record, so a position in the list need not
 * equal the PortAudio index.
 */
#include "audio/input_devices.h"

#include <portaudio.h>

namespace tavaro::audio {
namespace {

std::optional<InputDevice> input_device(PaDeviceIndex i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info == nullptr || info->maxInputChannels <= 0 || info->name == nullptr) {
        return std::nullopt;
    }
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    return InputDevice{info->name, api != nullptr && api->name != nullptr ? api->name : ""};
}

}  // namespace

std::vector<InputDevice> list_input_devices() {
    std::vector<InputDevice> out;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    // A negative count, PortAudio's error report, skips the loop and yields an empty list.
    for (PaDeviceIndex i = 0; i < count; ++i) {
        if (auto device = input_device(i)) {
            out.push_back(std::move(*device));
        }
    }
    return out;
}

std::optional<int> find_input_device(const std::string& name, const std::string& host_api) {
    std::optional<int> same_name;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const auto device = input_device(i);
        if (!device || device->name != name) {
            continue;
        }
        if (device->host_api == host_api) {
            return i;
        }
        // Remembers the first device of that name under another host API, used only if no exact
        // pair turns up.
        if (!same_name) {
            same_name = i;
        }
    }
    return same_name;
}

}  // namespace tavaro::audio
