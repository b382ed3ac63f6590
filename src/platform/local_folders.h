#pragma once

#include <filesystem>

namespace tavaro::platform {

// The folder that holds the running program (where the programs installed
// beside it live). Empty when the system does not say.
std::filesystem::path executable_directory();

// The per-user folder of the local companion server's data: Linux
// $XDG_DATA_HOME/tavaro-server (~/.local/share/tavaro-server), Windows
// %LOCALAPPDATA%\Tavaro\server. Empty when neither variable nor a home
// folder is known. Not created here.
std::filesystem::path local_server_data_directory();

// The name of the companion server's program file ("tavaro-server",
// "tavaro-server.exe").
std::filesystem::path local_server_program_name();

}  // namespace tavaro::platform
