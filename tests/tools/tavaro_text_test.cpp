/*
 * Runs the tavaro-text binary as a separate process and checks what it prints. Each run gets its
 * own temporary directory: the input is written there, the shell redirects it through the binary,
 * and the captured output is read back. The JSON tests parse that output line by line and match
 * replies to requests by position, so one lost or extra reply line breaks the match. The plain
 * mode tests compare the raw text or the exit status.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using Json = nlohmann::ordered_json;
using tavaro::test::read_file;
using tavaro::test::TempDir;
using tavaro::test::write_file;

// Runs tavaro-text with args on input and returns its standard output.
std::string run_tool(const std::string& args, const std::string& input, int* status = nullptr) {
    // Stays alive until the return value has been built, so both files exist while the command
    // runs and while the output is read.
    TempDir dir;
    write_file(dir / "in", input);
    // Double quotes are the one quoting that both sh and Windows' cmd.exe
    // read; the line starts with the input redirection because cmd.exe drops
    // the first and the last quote of a line that starts with one.
    const std::string cmd = "< \"" + (dir / "in").string() + "\" \"" + TAVARO_TEXT_BIN + "\" " +
                            args + " > \"" + (dir / "out").string() + "\"";
    // The meaning of this value depends on the platform: POSIX returns a wait status, not the bare
    // exit code. Callers should therefore only compare it with 0.
    const int rc = std::system(cmd.c_str());
    if (status != nullptr) {
        *status = rc;
    }
    return read_file(dir / "out");
}

// A blank or malformed line makes Json::parse throw, which fails the calling test. A newline at
// the end of the output adds no extra element. Because ordered_json compares objects member by
// member in order, {"vk":120,"flags":16386} would not equal the expected reply.
std::vector<Json> lines_of(const std::string& out) {
    std::vector<Json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(Json::parse(line));
    }
    return lines;
}

TEST(TavaroText, jsonl_answers_every_op_one_line_each) {
    // Pairs of request and expected reply. Their order matters where one request could influence a
    // later one, as with the user rows.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"op": "punctuation", "text": "hi comma there full stop"})",
         R"({"text":"hi, there."})"},
        {R"({"op": "strip_fillers", "text": "we, uh, went"})", R"({"text":"we went"})"},
        {R"({"op": "post_process", "text": "very Very nice"})", R"({"text":"very, very nice"})"},
        {R"({"op": "indian_numbers", "text": "six lakh rupees"})", R"({"text":"₹6 lakh"})"},
        {R"({"op": "corrections", "text": "swiggi on phone pe"})",
         R"({"text":"swiggi on PhonePe"})"},
        {R"({"op": "corrections", "text": "swiggi zomato", "user": {"swiggi": "Swiggy", "zomato": "ZOMATO"}})",
         R"({"text":"Swiggy ZOMATO"})"},
        // the user rows of one request do not stay for the next
        {R"({"op": "corrections", "text": "swiggi"})", R"({"text":"swiggi"})"},
        {R"({"op": "strip_preamble", "text": "Here is the text:\nHello."})",
         R"({"text":"Hello."})"},
        {R"({"op": "key_label", "text": "Key.caps_lock"})", R"({"text":"Caps"})"},
        {R"({"op": "transcribe_chain", "text": "um i paid fifty-one crore rupees via upi full stop ok"})",
         R"({"text":"i paid ₹51 crore via UPI. Ok"})"},
        {R"({"op": "split_sentences", "text": "I met Dr. Rao. We spoke."})",
         R"({"list":["I met Dr. Rao.","We spoke."]})"},
        {R"({"op": "has_foreign_script", "text": "नमस्ते"})", R"({"bool":false})"},
        {R"({"op": "format_hotkey", "keys": ["'a'", "Key.shift", "Key.ctrl_l"]})",
         R"({"text":"Ctrl + Shift + A"})"},
        {R"({"op": "parse_hotkey", "keys": ["Key.ctrl_l", "Key.f9"]})",
         R"({"flags":16386,"vk":120})"},
        {R"({"op": "is_invalid_hotkey", "keys": ["Key.ctrl_l"]})", R"({"bool":true})"},
        {R"({"op": "detect_context", "process": "chrome.exe", "title": "Slack - Gmail"})",
         R"({"context":"email"})"},
        {R"({"op": "detect_context", "process": "CODE.EXE"})", R"({"context":"code"})"},
    };
    std::string input;
    for (const auto& c : cases) {
        // All requests go to a single process, so state leaking from one to the next would show up
        // here.
        input += c.first + "\n";
    }
    const std::vector<Json> replies = lines_of(run_tool("--jsonl", input));
    // Stops the test on a count mismatch, since the loop below indexes replies by case number.
    ASSERT_EQ(replies.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(replies[i], Json::parse(cases[i].second)) << cases[i].first;
    }
}

TEST(TavaroText, bad_requests_get_an_error_line_and_the_tool_goes_on) {
    // Ten lines go in: eight bad requests, one blank line and one good request. Nine replies are
    // expected, because the blank line gets none. The byte \xff is not valid UTF-8, so that
    // request fails even though its structure is right.
    const std::string input = std::string("not json\n") +
                              "[1]\n"
                              "{\"op\": \"nope\", \"text\": \"x\"}\n"
                              "{\"op\": \"punctuation\"}\n"
                              "{\"op\": \"punctuation\", \"text\": 5}\n"
                              "{\"op\": \"parse_hotkey\", \"keys\": [1]}\n"
                              "{\"op\": \"corrections\", \"text\": \"a\", \"user\": {\"a\": 1}}\n"
                              "{\"op\": \"punctuation\", \"text\": \"\xff\"}\n"
                              "\n"
                              "{\"op\": \"punctuation\", \"text\": \"ok full stop\"}\n";
    const std::vector<Json> replies = lines_of(run_tool("--jsonl", input));
    ASSERT_EQ(replies.size(), 9u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_TRUE(replies[i].contains("error")) << replies[i].dump();
        EXPECT_TRUE(replies[i]["error"].is_string());
    }
    // The good request comes last, which shows that none of the failures before it ended the
    // process.
    EXPECT_EQ(replies[8], Json::parse(R"({"text":"ok."})"));
}

TEST(TavaroText, plain_mode_runs_the_chain_or_one_step) {
    EXPECT_EQ(run_tool("", "um hello comma swiggy full stop\n"), "hello, Swiggy.\n");
    EXPECT_EQ(run_tool("--op post_process", "really really well known\n"),
              "really, really well-known\n");
    // The input has no final newline, yet every sentence is printed on a line of its own.
    EXPECT_EQ(run_tool("--op split_sentences", "One. Two!"), "One.\nTwo!\n");
    int status = 0;
    run_tool("--op nonsense", "x", &status);
    EXPECT_NE(status, 0);
}

}  // namespace
