// tavaro-text: the clean-up chain on the command line, for trying it by hand
// and for checking it from other programs.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/standard_streams.h"
#include "tavaro_text/text_requests.h"
#include "textfix/foreign_script.h"
#include "textfix/sentences.h"

namespace {

constexpr const char* kUsage =
    "usage: tavaro-text [--op NAME]   clean the text on standard input (default: the\n"
    "                                 Transcribe chain: punctuation, fillers, Indian\n"
    "                                 numbers, corrections)\n"
    "       tavaro-text --jsonl       answer one JSON request per input line\n"
    "ops: punctuation strip_fillers post_process indian_numbers corrections\n"
    "     strip_preamble key_label transcribe_chain split_sentences has_foreign_script\n";

int run_jsonl() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.find_first_not_of(" \t") == std::string::npos) {
            continue;
        }
        const auto reply = tavaro::tools::answer_request(line);
        std::cout << reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  << '\n'
                  << std::flush;
    }
    return 0;
}

int run_plain(std::string_view op) {
    // Through the stream buffer rather than istreambuf_iterator, which GCC 12
    // at -O3 takes for a possible null dereference inside libstdc++.
    std::ostringstream input;
    input << std::cin.rdbuf();
    std::string text = std::move(input).str();
    // The line end a shell pipe adds is not part of the text.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
    }
    if (op == "split_sentences") {
        for (const std::string& s : tavaro::textfix::split_sentences(text)) {
            std::cout << s << '\n';
        }
        return 0;
    }
    if (op == "has_foreign_script") {
        std::cout << (tavaro::textfix::has_foreign_script(text) ? "true" : "false") << '\n';
        return 0;
    }
    const auto out = tavaro::tools::run_text_op(op, text);
    if (!out) {
        std::cerr << "tavaro-text: unknown op \"" << op << "\"\n" << kUsage;
        return 2;
    }
    std::cout << *out << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The same bytes on every system: "\n" line ends, for the programs that
    // read the answers.
    tavaro::platform::set_binary_standard_streams();
    std::ios::sync_with_stdio(false);
    bool jsonl = false;
    std::string op = "transcribe_chain";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--jsonl") {
            jsonl = true;
        } else if (arg == "--op" && i + 1 < argc) {
            op = argv[++i];
        } else if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << "tavaro-text: unexpected argument \"" << arg << "\"\n" << kUsage;
            return 2;
        }
    }
    try {
        return jsonl ? run_jsonl() : run_plain(op);
    } catch (const std::exception& e) {
        std::cerr << "tavaro-text: " << e.what() << '\n';
        return 1;
    }
}
