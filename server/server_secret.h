#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

namespace tavaro::server {

using ServerSecret = std::array<uint8_t, 32>;

// Reads the signing secret from DIR/server_secret, creating it (random,
// owner-only 0600) on first start. A file that is shorter than a secret or
// readable by others is refused rather than trusted. Throws with the reason.
ServerSecret load_or_create_secret(const std::filesystem::path& data_dir);

// Creates the data folder (0700) when it is missing.
void ensure_data_dir(const std::filesystem::path& data_dir);

}  // namespace tavaro::server
