#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/speech_model_names.h"

namespace tavaro::server {

// Raised for a command line that cannot be run; main prints it with the usage.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class SttEnEngine { local, upstream };

enum class LlmEngine { passthrough, upstream };

struct ServerOptions {
    std::string listen_host = "127.0.0.1";
    int listen_port = 8787;
    std::filesystem::path data_dir;
    std::string anon_key;
    bool require_confirmation = false;

    SttEnEngine stt_en_backend = SttEnEngine::local;
    std::string sphinx_model_dir = "/usr/share/pocketsphinx/model/en-us";
    int stt_workers = 0;  // local decoders; 0: one per core
    int stt_queue = -1;   // requests that may wait for one; -1: four per decoder
    // The Whisper model recognising speech here: a hub name, a model folder
    // or a .gguf file; "none" leaves pocketsphinx alone.
    std::string speech_model = kDefaultSpeechModel;
    std::string speech_weights = "q8_0";  // of the model converted from the hub's
    int speech_threads = 0;               // per decode; 0: chosen for the machine
    // The languages that detection chooses among; empty: every one the
    // model knows.
    std::vector<std::string> speech_languages = {kSpeechLanguages.begin(), kSpeechLanguages.end()};
    std::filesystem::path models_dir;  // empty: DATA/models
    std::string stt_en_upstream_url = "https://api.groq.com/openai/v1";
    std::string stt_en_model = "whisper-large-v3";
    std::string stt_en_api_key;  // from TAVARO_STT_EN_API_KEY, never from the command line

    std::string stt_upstream_url;  // empty: /stt answers 501
    std::string stt_key_header = "Authorization";
    std::string stt_api_key;  // from TAVARO_STT_API_KEY

    LlmEngine llm_backend = LlmEngine::passthrough;
    std::string llm_upstream_url = "https://api.groq.com/openai/v1";
    std::string llm_model_primary = "llama-3.3-70b-versatile";
    std::string llm_model_rescue = "llama-3.1-8b-instant";
    std::string llm_api_key;  // from TAVARO_LLM_API_KEY

    int chat_rate_limit = 60;
    int chat_rate_window_seconds = 60;
    int access_token_lifetime_seconds = 3600;

    // Storage, and what several instances on one database share.
    std::string database;               // --database; empty: DATA/tavaro-server.db
    std::filesystem::path secret_file;  // else TAVARO_SERVER_SECRET, else DATA/server_secret
    // A header set by the reverse proxy in front (X-Real-IP) that names the
    // client; empty: the peer's address. Never trust it without such a proxy.
    std::string client_address_header;
    int hash_workers = 2;            // password hashes at once; each takes 64 MiB
    int hash_queue = 8;              // sign-ins waiting for a hash slot before 429
    int sign_in_address_limit = 60;  // sign-in and sign-up attempts per address and window
    int sign_in_email_limit = 10;    // failed sign-ins per e-mail and address, and window
    // Failed sign-ins per e-mail and window from all addresses together: only
    // a guess spread over many addresses comes near it.
    int sign_in_email_ceiling = 100;
    int sign_in_window_seconds = 300;

    // What clients may hold of the server (see GuardedServer).
    int max_connections = 512;
    int max_connections_per_address = 32;
    int header_timeout_seconds = 10;
    int request_timeout_seconds = 60;
    int idle_timeout_seconds = 5;
    int write_timeout_seconds = 30;  // one write of an answer waiting for the client
    // Feedback posts per address and hour.
    int feedback_limit = 10;
};

// What the command line asks for: serve, or one administration command.
struct Invocation {
    enum class Kind {
        serve,
        help,
        version,
        user_add,
        user_list,
        user_remove,
        user_confirm,
        telemetry,
        feedback,
        migrate,
        models_list,
        models_pull,
        models_remove
    };
    Kind kind = Kind::serve;
    ServerOptions options;
    std::string email;  // user add / remove / confirm
    int limit = 20;     // telemetry / feedback
    std::string migrate_from, migrate_to;
    std::string model_name;             // models pull (empty: the default) / remove
    std::string model_weights;          // models pull --weights; empty: the default
    bool model_hub_files_only = false;  // models pull without making the GGUF file
};

// Reads the command line and the environment (TAVARO_ANON_KEY, API keys,
// XDG_DATA_HOME, HOME). Throws UsageError on anything it cannot use.
Invocation parse_invocation(const std::vector<std::string>& args);

// The data folder used without --data.
std::filesystem::path default_data_dir();

extern const char* const kUsage;

}  // namespace tavaro::server
