#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tavaro::server {

using ServerSecret = std::array<uint8_t, 32>;

// Reads the signing secret from DIR/server_secret, creating it (random,
// owner-only 0600) on first start. A file that is shorter than a secret or
// readable by others is refused rather than trusted. Throws with the reason.
ServerSecret load_or_create_secret(const std::filesystem::path& data_dir);

// The secret that several instances share: from `file` when it is not
// empty, else from the environment variable TAVARO_SERVER_SECRET; nullopt
// when neither is given. A file of exactly 32 bytes is the secret itself (a
// copied server_secret); any other file, and the variable, hold a text of at
// least 32 characters that is hashed into the secret. A file readable by
// others is refused. Throws with the reason.
std::optional<ServerSecret> load_shared_secret(const std::filesystem::path& file);

// Creates the data folder (0700) when it is missing.
void ensure_data_dir(const std::filesystem::path& data_dir);

}  // namespace tavaro::server
