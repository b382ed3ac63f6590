#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavaro::audio {

// An input device as PortAudio lists it.
struct InputDevice {
    std::string name;
    std::string host_api;  // "ALSA", "Windows WASAPI", ...
    bool operator==(const InputDevice&) const = default;
};

// Every device with at least one input channel, in PortAudio's order. Needs
// an initialised PortAudio; reflects the devices present at its
// initialisation.
std::vector<InputDevice> list_input_devices();

// PortAudio's index of the device stored as `name` and `host_api`: the
// device of that name on that host API, else the first of that name on any;
// nullopt when no input device has the name.
std::optional<int> find_input_device(const std::string& name, const std::string& host_api);

}  // namespace tavaro::audio
