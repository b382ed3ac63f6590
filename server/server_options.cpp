/*
 * Turns the command line and a few environment variables into an Invocation, which names the
 * command to run and carries its options. Arguments are read left to right: an option changes the
 * result at once, through a table of setters, while a bare word is put aside. After the last
 * argument, the folders that depend on other settings are filled in, and the words then choose the
 * command and have their number checked. Input that cannot be used leaves as a UsageError, so no
 * half-filled Invocation reaches the caller.
 */
#include "server/server_options.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

#include "server/database.h"

namespace tavaro::server {

// Nothing generates this text: names, defaults and limits are repeated by hand from the setter
// table and from ServerOptions, so a change there needs one here too. The definition is const, and
// gets external linkage only through the extern declaration in the header.
const char* const kUsage = R"(Usage:
  tavaro-server [OPTIONS]                 run the server
  tavaro-server [--data DIR] user add EMAIL      (password on standard input)
  tavaro-server [--data DIR] user list
  tavaro-server [--data DIR] user remove EMAIL
  tavaro-server [--data DIR] user confirm EMAIL
  tavaro-server [--data DIR] telemetry [--limit N]
  tavaro-server [--data DIR] feedback [--limit N]
  tavaro-server migrate --from sqlite:PATH --to postgresql://USER@HOST/DB
  (the administration commands take --database too)
  tavaro-server [--data DIR] models list         speech models installed and available
  tavaro-server [--data DIR] models pull [NAME] [--weights q8_0|f16|q5_0] [--hub-files-only]
                              fetch a model from the hub (default openai/whisper-base),
                              resuming an interrupted download (HF_ENDPOINT, HF_TOKEN,
                              HF_HUB_OFFLINE, HF_HUB_DOWNLOAD_TIMEOUT as for the hub's client),
                              and convert it for the speech engine (not with --hub-files-only)
  tavaro-server [--data DIR] models remove NAME

Options:
  --listen HOST:PORT          address to listen on (default 127.0.0.1:8787; port 0 picks a free one)
  --data DIR                  data folder (default $XDG_DATA_HOME/tavaro-server)
  --anon-key KEY              API key expected in the apikey header (env TAVARO_ANON_KEY)
  --require-confirmation      sign-up creates accounts that an operator must confirm
  --stt-en-backend local|upstream
  --sphinx-model DIR          pocketsphinx en-us model folder
  --stt-workers N             local speech decoders working at once (default: one per core)
  --stt-queue N               speech requests that may wait for a decoder before 503 (default 4 per decoder)
  --speech-model NAME|PATH|none  Whisper model for /stt-en and /stt on this machine: a hub name
                              (default openai/whisper-base, pulled at the first start), a model
                              folder or .gguf file, or none (pocketsphinx only, English)
  --speech-weights f16|q8_0|q5_0  weights of the model converted from the hub's (default q8_0)
  --speech-threads N          threads of one decode (default: chosen for the machine)
  --speech-languages CODES|all  languages detection chooses among, comma-separated
                              (default en and the Indian languages: en,hi,mr,ta,te,kn,ml,bn,gu,pa,ur,ne,si)
  --models-dir DIR            where pulled models are kept (default DATA/models)
  --stt-en-upstream-url URL   OpenAI-compatible base URL for /stt-en (key: TAVARO_STT_EN_API_KEY)
  --stt-en-model NAME         model sent to /audio/transcriptions
  --stt-upstream-url URL      endpoint that /stt forwards to (key: TAVARO_STT_API_KEY)
  --stt-key-header NAME       header carrying that key (Authorization sends "Bearer KEY")
  --llm-backend passthrough|upstream
  --llm-upstream-url URL      OpenAI-compatible base URL for /chat-en (key: TAVARO_LLM_API_KEY)
  --llm-model-primary NAME    real model behind "groq-primary"
  --llm-model-rescue NAME     real model behind "groq-rescue"
  --chat-rate-limit N         /chat-en requests per user and window (default 60)
  --chat-rate-window SECONDS  length of that window (default 60)
  --access-token-lifetime SECONDS  (default 3600)
  --database sqlite:PATH|postgresql://USER@HOST:PORT/DB
                              storage (default sqlite:DATA/tavaro-server.db); the PostgreSQL
                              password comes from PGPASSWORD or ~/.pgpass, never the URI
  --secret-file FILE          token signing secret shared by all instances (or env
                              TAVARO_SERVER_SECRET; default DATA/server_secret, SQLite only)
  --client-address-header NAME  header in which the reverse proxy names the client (X-Real-IP)
  --hash-workers N            password hashes at once (default 2)
  --hash-queue N              sign-ins waiting for one before 429 (default 8)
  --sign-in-limit N           sign-in and sign-up attempts per address and window (default 60)
  --sign-in-failure-limit N   failed sign-ins per e-mail and address, and window (default 10)
  --sign-in-email-ceiling N   failed sign-ins per e-mail and window from all addresses
                              (default 100)
  --sign-in-window SECONDS    length of that window (default 300)
  --max-connections N         open connections in total (default 512, at most 900)
  --max-connections-per-address N  (default 32)
  --header-timeout SECONDS    from a request's first byte to the end of its headers (default 10)
  --request-timeout SECONDS   from a request's first byte to the end of its body (default 60)
  --idle-timeout SECONDS      a connection without a request in progress (default 5)
  --write-timeout SECONDS     an answer's client taking no bytes at all (default 30)
  --feedback-limit N          feedback posts per address and hour (default 10)
  --help, --version
)";

namespace {

// A variable that is set but empty counts as unset, so exporting TAVARO_ANON_KEY="" still yields
// the fallback.
std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? std::string(v) : fallback;
}

// Both bounds are inclusive, and `option` is used only to word the error.
int parse_int(const std::string& option, const std::string& text, int min, int max) {
    try {
        size_t used = 0;
        const long v = std::stol(text, &used);
        // stol stops at the first character it cannot use, so the count it consumed must equal the
        // length: "12x" uses 2 of 3 and is refused. The range is tested while the value is still a
        // long, so the cast below cannot cut it.
        if (used == text.size() && v >= min && v <= max) {
            return static_cast<int>(v);
        }
    } catch (const std::exception&) {
        // reported below
    }
    throw UsageError(option + " needs a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", not \"" + text + "\"");
}

void parse_listen(const std::string& text, ServerOptions& o) {
    // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:8787"
    // splits into "[::1]" and "8787".
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        throw UsageError("--listen needs HOST:PORT, not \"" + text + "\"");
    }
    o.listen_host = text.substr(0, colon);
    // The brackets only mark off an IPv6 address on the command line, so "[::1]" is stored as
    // "::1". The size test leaves "[]" alone instead of turning it into an empty host.
    if (o.listen_host.size() > 2 && o.listen_host.front() == '[' && o.listen_host.back() == ']') {
        o.listen_host = o.listen_host.substr(1, o.listen_host.size() - 2);
    }
    o.listen_port = parse_int("--listen", text.substr(colon + 1), 0, 65535);
}

std::vector<std::string> parse_languages(const std::string& text) {
    if (text == "all") {
        // An empty list is how ServerOptions says every language the model knows, so this must not
        // become a list of codes.
        return {};
    }
    std::vector<std::string> codes;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma, npos - start is still at least the length of the rest, and
        // substr clamps it. "en,hi" gives "en" from 0 with length 2, then "hi" from 3 to the end.
        const std::string code = text.substr(start, comma - start);
        // Only the shape is checked, two or three lowercase letters, not whether a model knows the
        // code. An empty piece fails on its size, so "en," and "en,,hi" are refused, and so is
        // "en, hi" because of its space.
        if (code.size() < 2 || code.size() > 3 ||
            !std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
            throw UsageError(
                "--speech-languages needs language codes such as en,hi or all, not \"" + text +
                "\"");
        }
        codes.push_back(code);
        if (comma == std::string::npos) {
            return codes;
        }
        start = comma + 1;
    }
}

void check_database(const std::string& option, const std::string& text) {
    try {
        // Parsed only to see whether it throws; the result is dropped and the callers keep the
        // text. The error is rethrown as a UsageError so that it names the option at fault.
        parse_database_location(text);
    } catch (const DatabaseError& e) {
        throw UsageError(option + ": " + e.what());
    }
}

}  // namespace

// Called only when --data is absent, so a missing HOME does not matter to a command line that
// names its folder.
std::filesystem::path default_data_dir() {
    const std::string xdg = env_or("XDG_DATA_HOME", "");
    if (!xdg.empty()) {
        return std::filesystem::path(xdg) / "tavaro-server";
    }
    const std::string home = env_or("HOME", "");
    // Without either variable there is no base for the path, and going on would give a relative
    // one under the current directory.
    if (home.empty()) {
        throw UsageError("neither XDG_DATA_HOME nor HOME is set; pass --data DIR");
    }
    return std::filesystem::path(home) / ".local" / "share" / "tavaro-server";
}

Invocation parse_invocation(const std::vector<std::string>& args) {
    Invocation inv;
    // The setters below write through this reference, so the options they change are those of the
    // Invocation being returned.
    ServerOptions& o = inv.options;
    // The environment is read before the arguments so that --anon-key can replace this value. The
    // three API keys after it have no option in the table.
    o.anon_key = env_or("TAVARO_ANON_KEY", TAVARO_DEFAULT_ANON_KEY);
    o.stt_en_api_key = env_or("TAVARO_STT_EN_API_KEY", "");
    o.stt_api_key = env_or("TAVARO_STT_API_KEY", "");
    o.llm_api_key = env_or("TAVARO_LLM_API_KEY", "");

    using Setter = std::function<void(const std::string&)>;
    // Options that take a value. The setters hold references to locals of this call, so the table
    // must not outlive it. A setter runs each time its option appears, so the last one wins:
    // "--hash-workers 2 --hash-workers 4" leaves 4.
    const std::map<std::string, Setter> with_value = {
        {"--listen", [&](const std::string& v) { parse_listen(v, o); }},
        {"--data", [&](const std::string& v) { o.data_dir = v; }},
        {"--anon-key", [&](const std::string& v) { o.anon_key = v; }},
        {"--stt-en-backend",
         [&](const std::string& v) {
             if (v == "local") {
                 o.stt_en_backend = SttEnEngine::local;
             } else if (v == "upstream") {
                 o.stt_en_backend = SttEnEngine::upstream;
             } else {
                 throw UsageError("--stt-en-backend is local or upstream, not \"" + v + "\"");
             }
         }},
        {"--sphinx-model", [&](const std::string& v) { o.sphinx_model_dir = v; }},
        {"--stt-workers",
         [&](const std::string& v) { o.stt_workers = parse_int("--stt-workers", v, 1, 256); }},
        {"--stt-queue",
         [&](const std::string& v) { o.stt_queue = parse_int("--stt-queue", v, 0, 100000); }},
        {"--speech-model",
         [&](const std::string& v) {
             // "--speech-model=" arrives here as an empty value. Whether the name or path exists
             // is not looked at during parsing.
             if (v.empty()) {
                 throw UsageError("--speech-model needs a hub name, a path or none");
             }
             o.speech_model = v;
         }},
        {"--speech-weights",
         [&](const std::string& v) {
             if (v != "f16" && v != "q8_0" && v != "q5_0") {
                 throw UsageError("--speech-weights is f16, q8_0 or q5_0, not \"" + v + "\"");
             }
             o.speech_weights = v;
         }},
        {"--speech-threads",
         [&](const std::string& v) {
             // The minimum of 1 keeps 0 for the default, which means a number chosen for the
             // machine.
             o.speech_threads = parse_int("--speech-threads", v, 1, 256);
         }},
        {"--models-dir", [&](const std::string& v) { o.models_dir = v; }},
        {"--speech-languages",
         [&](const std::string& v) { o.speech_languages = parse_languages(v); }},
        {"--stt-en-upstream-url", [&](const std::string& v) { o.stt_en_upstream_url = v; }},
        {"--stt-en-model", [&](const std::string& v) { o.stt_en_model = v; }},
        {"--stt-upstream-url", [&](const std::string& v) { o.stt_upstream_url = v; }},
        {"--stt-key-header", [&](const std::string& v) { o.stt_key_header = v; }},
        {"--llm-backend",
         [&](const std::string& v) {
             if (v == "passthrough") {
                 o.llm_backend = LlmEngine::passthrough;
             } else if (v == "upstream") {
                 o.llm_backend = LlmEngine::upstream;
             } else {
                 throw UsageError("--llm-backend is passthrough or upstream, not \"" + v + "\"");
             }
         }},
        {"--llm-upstream-url", [&](const std::string& v) { o.llm_upstream_url = v; }},
        {"--llm-model-primary", [&](const std::string& v) { o.llm_model_primary = v; }},
        {"--llm-model-rescue", [&](const std::string& v) { o.llm_model_rescue = v; }},
        {"--chat-rate-limit",
         [&](const std::string& v) {
             o.chat_rate_limit = parse_int("--chat-rate-limit", v, 1, 1000000);
         }},
        {"--chat-rate-window",
         [&](const std::string& v) {
             o.chat_rate_window_seconds = parse_int("--chat-rate-window", v, 1, 86400);
         }},
        {"--access-token-lifetime",
         [&](const std::string& v) {
             // From one minute to seven days, that is 60 to 604800 seconds.
             o.access_token_lifetime_seconds =
                 parse_int("--access-token-lifetime", v, 60, 7 * 86400);
         }},
        {"--limit", [&](const std::string& v) { inv.limit = parse_int("--limit", v, 1, 100000); }},
        {"--weights", [&](const std::string& v) { inv.model_weights = v; }},
        {"--database",
         [&](const std::string& v) {
             // The check throws before the assignment, so a location that does not parse is never
             // stored.
             check_database("--database", v);
             o.database = v;
         }},
        {"--secret-file", [&](const std::string& v) { o.secret_file = v; }},
        {"--client-address-header", [&](const std::string& v) { o.client_address_header = v; }},
        {"--hash-workers",
         [&](const std::string& v) { o.hash_workers = parse_int("--hash-workers", v, 1, 64); }},
        {"--hash-queue",
         [&](const std::string& v) { o.hash_queue = parse_int("--hash-queue", v, 0, 10000); }},
        {"--sign-in-limit",
         [&](const std::string& v) {
             o.sign_in_address_limit = parse_int("--sign-in-limit", v, 1, 1000000);
         }},
        {"--sign-in-failure-limit",
         [&](const std::string& v) {
             // The field is named after the e-mail, but this count is per e-mail and address
             // together; the one across all addresses is sign_in_email_ceiling.
             o.sign_in_email_limit = parse_int("--sign-in-failure-limit", v, 1, 1000000);
         }},
        {"--sign-in-email-ceiling",
         [&](const std::string& v) {
             o.sign_in_email_ceiling = parse_int("--sign-in-email-ceiling", v, 1, 1000000);
         }},
        {"--sign-in-window",
         [&](const std::string& v) {
             o.sign_in_window_seconds = parse_int("--sign-in-window", v, 1, 86400);
         }},
        {"--from",
         [&](const std::string& v) {
             // Checked as soon as it is read, whatever the command; that both ends are present is
             // tested only for migrate.
             check_database("--from", v);
             inv.migrate_from = v;
         }},
        {"--to",
         [&](const std::string& v) {
             check_database("--to", v);
             inv.migrate_to = v;
         }},
        // select() inside the HTTP library cannot watch descriptors past 1024.
        {"--max-connections",
         [&](const std::string& v) {
             // 900 leaves 124 of those 1024 descriptors for whatever else the process has open.
             o.max_connections = parse_int("--max-connections", v, 1, 900);
         }},
        {"--max-connections-per-address",
         [&](const std::string& v) {
             // Has the same upper bound as the total, since one address cannot hold more
             // connections than there are.
             o.max_connections_per_address = parse_int("--max-connections-per-address", v, 1, 900);
         }},
        {"--header-timeout",
         [&](const std::string& v) {
             o.header_timeout_seconds = parse_int("--header-timeout", v, 1, 3600);
         }},
        {"--request-timeout",
         [&](const std::string& v) {
             o.request_timeout_seconds = parse_int("--request-timeout", v, 1, 3600);
         }},
        {"--write-timeout",
         [&](const std::string& v) {
             o.write_timeout_seconds = parse_int("--write-timeout", v, 1, 3600);
         }},
        {"--idle-timeout",
         [&](const std::string& v) {
             o.idle_timeout_seconds = parse_int("--idle-timeout", v, 1, 3600);
         }},
        {"--feedback-limit",
         [&](const std::string& v) {
             o.feedback_limit = parse_int("--feedback-limit", v, 1, 100000);
         }},
    };

    // Words may stand between options: "user --data DIR list" collects "user" and "list".
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Returns before the defaults are worked out, so help is available without HOME, but
        // data_dir may then be empty. Arguments before it have already been applied and may have
        // thrown; those after it are not read.
        if (a == "--help" || a == "-h") {
            inv.kind = Invocation::Kind::help;
            return inv;
        }
        if (a == "--version") {
            inv.kind = Invocation::Kind::version;
            return inv;
        }
        // Compared as a whole argument, as a switch takes no value: "--hub-files-only=1" gets past
        // this and ends as an unknown option.
        if (a == "--hub-files-only") {
            inv.model_hub_files_only = true;
            continue;
        }
        if (a == "--require-confirmation") {
            o.require_confirmation = true;
            continue;
        }
        std::string name = a;
        std::optional<std::string> value;
        // Splits at the first '=', so a value may contain more of them: "--database=sqlite:a=b"
        // gives "sqlite:a=b". A word that does not start with "--" is left whole, even with an '='
        // in it.
        if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        }
        if (const auto it = with_value.find(name); it != with_value.end()) {
            // The optional tells "--name=" (an empty value) from "--name" (none yet). Only the
            // second takes the next argument, whatever that looks like, even when it starts with
            // "--".
            if (!value) {
                if (i + 1 >= args.size()) {
                    throw UsageError(name + " needs a value");
                }
                // Moving i on keeps the value from being read again as an option or a word.
                value = args[++i];
            }
            it->second(*value);
            continue;
        }
        // Only a double dash is caught here; something like "-x" is kept as a word and fails later
        // as a command or an argument.
        if (a.rfind("--", 0) == 0) {
            throw UsageError("unknown option " + a);
        }
        words.push_back(a);
    }

    // Filled in after the loop so that the order of options does not matter. data_dir must come
    // first because models_dir is built from it: "--data /srv/t" alone gives "/srv/t/models".
    if (o.data_dir.empty()) {
        o.data_dir = default_data_dir();
    }
    if (o.models_dir.empty()) {
        o.models_dir = o.data_dir / "models";
    }
    // An explicit empty --anon-key ends here, and the administration commands are held to this
    // too, since the command has not been chosen yet.
    if (o.anon_key.empty()) {
        throw UsageError("the anon key must not be empty");
    }

    // The count includes the command itself, so want(1) means no further words. It reads words[0]
    // for the message and so may be called only when there is at least one word.
    auto want = [&](size_t n) {
        if (words.size() != n) {
            throw UsageError("wrong number of arguments for \"" + words[0] + "\"");
        }
    };
    if (words.empty()) {
        inv.kind = Invocation::Kind::serve;
    } else if (words[0] == "user" && words.size() >= 2) {
        if (words[1] == "list") {
            want(2);
            inv.kind = Invocation::Kind::user_list;
        } else {
            // Must come before words[2] is read. It also precedes the check of the subcommand, so
            // an unknown one without an e-mail is reported as a wrong number of arguments.
            want(3);
            inv.email = words[2];
            if (words[1] == "add") {
                inv.kind = Invocation::Kind::user_add;
            } else if (words[1] == "remove") {
                inv.kind = Invocation::Kind::user_remove;
            } else if (words[1] == "confirm") {
                inv.kind = Invocation::Kind::user_confirm;
            } else {
                throw UsageError("unknown user command \"" + words[1] + "\"");
            }
        }
    } else if (words[0] == "telemetry") {
        want(1);
        inv.kind = Invocation::Kind::telemetry;
    } else if (words[0] == "feedback") {
        want(1);
        inv.kind = Invocation::Kind::feedback;
    } else if (words[0] == "models" && words.size() >= 2) {
        if (words[1] == "list") {
            want(2);
            inv.kind = Invocation::Kind::models_list;
        } else if (words[1] == "pull") {
            // The name is optional, so two or three words are fine. With more than three, want(3)
            // is certain to throw and is called just for its message.
            if (words.size() > 3) {
                want(3);
            }
            inv.kind = Invocation::Kind::models_pull;
            inv.model_name = words.size() == 3 ? words[2] : std::string();
        } else if (words[1] == "remove") {
            // Unlike pull, removal has no default and needs the name spelled out.
            want(3);
            inv.kind = Invocation::Kind::models_remove;
            inv.model_name = words[2];
        } else {
            throw UsageError("unknown models command \"" + words[1] + "\"");
        }
    } else if (words[0] == "migrate") {
        // The databases come from --from and --to, not from words, so nothing may follow the
        // command itself.
        want(1);
        if (inv.migrate_from.empty() || inv.migrate_to.empty()) {
            throw UsageError("migrate needs --from DATABASE and --to DATABASE");
        }
        // Follows the test for empty values, because two missing options would also compare equal
        // and get the wrong message. The texts are compared as typed.
        if (inv.migrate_from == inv.migrate_to) {
            throw UsageError("migrate needs two different databases");
        }
        inv.kind = Invocation::Kind::migrate;
    } else {
        // A lone "user" or "models" ends here as well, since their branches require a second word.
        throw UsageError("unknown command \"" + words[0] + "\"");
    }
    return inv;
}

}  // namespace tavaro::server
