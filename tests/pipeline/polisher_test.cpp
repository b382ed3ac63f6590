// Polishing and romanization against a local "/chat-en": when the model is
// asked, what it is sent, which answers are rescued or refused, and how
// failures fall back to the raw text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/polisher.h"
#include "pipeline/prompts.h"
#include "pipeline_fixture.h"

using namespace tavaro;
using namespace tavaro::test;
using pipeline::Polisher;

namespace {

// n words "w1 w2 ... wn".
std::string words(int n, const std::string& stem = "w") {
    // Every word is different, so a test can tell exactly which words an answer kept, lost or
    // added. words(3) is "w1 w2 w3", and zero gives an empty string.
    std::string text;
    for (int i = 1; i <= n; ++i) {
        text += (i > 1 ? " " : "") + stem + std::to_string(i);
    }
    return text;
}

// n sentences "Sentence one is here." style, each 4 words.
std::string sentences(int n) {
    // Each sentence has exactly one full stop, so counting the stops in a request counts its
    // sentences.
    std::string text;
    for (int i = 1; i <= n; ++i) {
        text += (i > 1 ? " " : "") + std::string("This is sentence s") + std::to_string(i) + ".";
    }
    return text;
}

class PolisherTest : public ::testing::Test {
  protected:
    PolisherTest()
        : polisher_(env_.account.proxy(), env_.account.token_source(), env_.telemetry.sender(),
                    env_.corrections) {}

    std::vector<RecordedRequest> chats() { return env_.server.requests("/chat-en"); }
    // Relies on the system message coming first and the user message second, an order that the
    // request test below checks by role.
    static std::string system_of(const RecordedRequest& r) {
        return r.json["messages"][0]["content"].get<std::string>();
    }
    static std::string user_of(const RecordedRequest& r) {
        return r.json["messages"][1]["content"].get<std::string>();
    }

    // Must stay above polisher_, which is constructed from its account, telemetry and corrections
    // and has to be destroyed before them.
    PipelineEnv env_;
    Polisher polisher_;
};

}  // namespace

TEST_F(PolisherTest, short_transform_texts_skip_the_model_translate_never_does) {
    // A distinctive answer: if the model were asked by mistake, "Polished." would replace the
    // locally cleaned text.
    env_.server.answer("/chat-en", {200, chat_answer("Polished.")});
    // This text has nine words, one short of the length that reaches the model. It must come out
    // the same as from the one-argument overload, which cleans without a request.
    EXPECT_EQ(polisher_.polish_text("um so we need like nine words here okay", "general", "clean"),
              polisher_.polish_text("um so we need like nine words here okay"));
    EXPECT_EQ(env_.server.count("/chat-en"), 0u);
    // The Transcribe chain: fillers, Indian numbers, built-in and user corrections.
    EXPECT_EQ(polisher_.polish_text("um 12 lakhs rupees for the iphone ok"),
              "\u20b912 lakh for the iphone ok");
    ASSERT_TRUE(env_.corrections.save_user_correction("swiggi", "Swiggy"));
    // The saved correction applies at once to a polisher that already exists, and also on the path
    // that skips the model.
    EXPECT_EQ(polisher_.polish_text("order from swiggi please", "chat", "clean"),
              "order from Swiggy please");
    EXPECT_EQ(env_.server.count("/chat-en"), 0u);

    // Ten words is the shortest clean text sent to the model, while translate sends even the
    // single word below.
    EXPECT_EQ(polisher_.polish_text(words(10), "general", "clean"), "Polished.");
    EXPECT_EQ(env_.server.count("/chat-en"), 1u);
    EXPECT_EQ(polisher_.polish_text("namaste", "general", "translate"), "Polished.");
    EXPECT_EQ(env_.server.count("/chat-en"), 2u);
}

TEST_F(PolisherTest, the_request_carries_model_prompts_wrapper_and_token_budget) {
    env_.server.answer("/chat-en", {200, chat_answer("  Done here now.  ")});
    struct Case {
        const char* context;
        const char* mode;
        std::string system;
    };
    const std::string text = words(30);
    // The email prompt is compared by its beginning only, since more context text may follow the
    // part given here. The other two must match exactly, which shows that "general" adds no
    // context section and that translate ignores the context altogether.
    for (const Case& c :
         {Case{"email", "clean", pipeline::kPolishSystem + "\nCONTEXT:  Correct grammar"},
          Case{"general", "clean", pipeline::kPolishSystem},
          Case{"email", "translate", pipeline::kTranslateCleanup}}) {
        // Drops the previous case's request, so requests[0] below belongs to this one.
        env_.server.clear_requests();
        polisher_.polish_chunk(text, c.context, c.mode);
        const auto requests = chats();
        ASSERT_EQ(requests.size(), 1u);
        const auto& r = requests[0];
        EXPECT_EQ(r.header("Authorization"), "Bearer token-0");
        EXPECT_EQ(r.json["model"], "groq-primary");
        EXPECT_EQ(r.json["temperature"], 0.0);
        ASSERT_EQ(r.json["messages"].size(), 2u);
        EXPECT_EQ(r.json["messages"][0]["role"], "system");
        EXPECT_EQ(r.json["messages"][1]["role"], "user");
        EXPECT_TRUE(system_of(r).starts_with(c.system)) << c.context << "/" << c.mode;
        if (std::string(c.context) == "general" || std::string(c.mode) == "translate") {
            EXPECT_EQ(system_of(r), c.system);
        }
        EXPECT_EQ(user_of(r), "<raw_transcript>" + text + "</raw_transcript>");
    }
    // The wrapper tags stick to the first and last word: 30 words stay 30.
    EXPECT_EQ(chats()[0].json["max_tokens"], 140);
    // The expected budgets fit three tokens a word plus 50, with a floor of 128: 30 words give
    // 140, 27 give 131, and 26 land on 128 exactly. Zero words would give 50 and are raised to the
    // floor.
    EXPECT_EQ(Polisher::max_tokens(26), 128);
    EXPECT_EQ(Polisher::max_tokens(27), 131);
    EXPECT_EQ(Polisher::max_tokens(0), 128);
}

TEST_F(PolisherTest, answers_are_unquoted_only_at_both_ends_and_untagged) {
    struct Case {
        const char* answer;
        const char* expected;
    };
    // A quote mark at one end only may belong to the dictated text, so it stays; a pair around the
    // whole answer is taken as wrapping.
    for (const Case c : {Case{"\"Quoted all round.\"", "Quoted all round."},
                         Case{"\"Quoted at the start.", "\"Quoted at the start."},
                         Case{"Quoted at the end.\"", "Quoted at the end.\""},
                         Case{"<raw_transcript>Tagged text.</raw_transcript>", "Tagged text."}}) {
        env_.server.answer("/chat-en", {200, chat_answer(c.answer)});
        EXPECT_EQ(polisher_.polish_chunk("some words", "general", "translate"), c.expected)
            << c.answer;
    }
    // Two quote marks alone are a pair around nothing. Once they are removed the answer is empty,
    // and an empty answer gives back the raw piece.
    env_.server.answer("/chat-en", {200, chat_answer("\"\"")});
    EXPECT_EQ(polisher_.polish_chunk("raw piece", "general", "clean"), "raw piece");
}

TEST_F(PolisherTest, suspicious_answers_are_sent_to_the_rescue_model) {
    // Twelve words put the limit for new words at 0.25 × 12 = 3, so three new words pass and a
    // fourth causes a rescue.
    const std::string piece = words(12);
    struct Case {
        const char* name;
        std::string first;
        bool rescued;
    };
    for (const Case& c : {
             // The CJK and kana cases add just one word each, well under the new-word limit, so it
             // is the script itself that causes their rescue. The typographic apostrophe case is
             // not taken for a preamble, and its single extra word is also within the limit.
             Case{"preamble", "Here is the cleaned text:\n" + piece, true},
             Case{"typographic apostrophe", "Here\u2019s " + piece, false},
             Case{"CJK", piece + " \u4f60\u597d", true},
             Case{"kana", piece + " \u30ab", true},
             Case{"new words", words(8) + " a b c d", true},  // 4 new > 0.25 × 12
             Case{"three new words", words(9) + " a b c", false},
         }) {
        SCOPED_TRACE(c.name);
        env_.server.clear_requests();
        // The second answer is for the rescue request; in the cases without a rescue it is not
        // asked for.
        env_.server.script("/chat-en", {{200, chat_answer(c.first)}, {200, chat_answer(piece)}});
        polisher_.polish_chunk(piece, "general", "clean");
        const auto requests = chats();
        ASSERT_EQ(requests.size(), c.rescued ? 2u : 1u);
        if (c.rescued) {
            EXPECT_EQ(requests[1].json["model"], "groq-rescue");
            // The rescue repeats the first request's prompt and user text and only appends a
            // warning, so the context and mode instructions still hold.
            EXPECT_EQ(system_of(requests[1]),
                      system_of(requests[0]) +
                          "\n\nCRITICAL: The previous model hallucinated. Be extremely precise. "
                          "No commentary.");
            EXPECT_EQ(user_of(requests[1]), user_of(requests[0]));
        }
    }
    // The excerpt is 60 characters long, counting the line break as one, which is why it ends at
    // w11 and leaves out w12. The log shows the break as \n to stay on one line, while the
    // telemetry below keeps the real one.
    EXPECT_TRUE(
        env_.logged("Preamble detected \u2014 triggering rescue: 'Here is the cleaned "
                    "text:\\nw1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11'"));
    // Four of the six cases were rescued but only one event was recorded: a rescue for foreign
    // script or new words sends no telemetry.
    const auto events = env_.telemetry.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "preamble_rescued");
    EXPECT_EQ(events[0].details, "Here is the cleaned text:\nw1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11");
}

TEST_F(PolisherTest, rescue_answers_are_used_as_they_come_or_the_raw_piece_when_empty) {
    const std::string piece = words(12);
    // The rescue answer begins with a preamble as well, but it is not sent on for a third try. Its
    // first line is removed, and so is the opening quote after it, even though no quote closes the
    // text.
    env_.server.script("/chat-en", {{200, chat_answer("Here is it:\n" + piece)},
                                    {200, chat_answer("Here is the text:\n\"" + piece)}});
    EXPECT_EQ(polisher_.polish_chunk(piece, "general", "translate"), piece)
        << "the rescue answer's own preamble line is stripped";
    // With both models used up, the empty rescue answer leaves only the raw piece to return.
    env_.server.script("/chat-en",
                       {{200, chat_answer("Here is it: " + piece)}, {200, chat_answer("")}});
    EXPECT_EQ(polisher_.polish_chunk(piece, "general", "translate"), piece);
}

TEST_F(PolisherTest, answers_that_lose_half_the_words_are_refused) {
    const std::string piece = words(12);
    struct Case {
        std::string answer;
        std::string expected;
    };
    // Half of twelve is six: an answer of five words is refused and the raw piece returned, while
    // one of exactly six is accepted as it is.
    for (const Case& c :
         {Case{"w1 w2 w3 w4 w5", piece}, Case{"w1 w2 w3 w4 w5 w6", "w1 w2 w3 w4 w5 w6"}}) {
        env_.server.answer("/chat-en", {200, chat_answer(c.answer)});
        EXPECT_EQ(polisher_.polish_chunk(piece, "general", "translate"), c.expected);
    }
}

TEST_F(PolisherTest, translate_drops_asides_and_clean_drops_fillers) {
    // In translate mode a bracketed gloss is dropped as the model's own addition to the sentence.
    env_.server.answer("/chat-en", {200, chat_answer("He said namaste (hello) to me.")});
    EXPECT_EQ(polisher_.polish_chunk("He said namaste to me", "general", "translate"),
              "He said namaste to me.");
    // The logged output is the text after the aside was removed, not the model's answer as
    // received.
    EXPECT_TRUE(
        env_.logged("LLM [translate] STT: 'He said namaste to me' \u2192 OUT: 'He said "
                    "namaste to me.'"));
    // Clean mode keeps the brackets but runs the filler and number steps on the model's answer, so
    // "Um," goes and "15 lakh rupees" becomes a rupee sign and amount. The "we" left at the front
    // is not given a capital.
    env_.server.answer("/chat-en", {200, chat_answer("Um, we need 15 lakh rupees (approx).")});
    EXPECT_EQ(polisher_.polish_chunk("we need fifteen lakh rupees", "general", "clean"),
              "we need \u20b915 lakh (approx).");
}

TEST_F(PolisherTest, rate_limits_and_errors_fall_back_to_the_raw_text) {
    const std::string text = sentences(7);  // three pieces
    env_.server.answer("/chat-en", {429, R"({"error":"rate_limit_exceeded"})"});
    // Each refused piece falls back to its own raw text. The sentences are separated by single
    // spaces, so joining the pieces again gives exactly the input.
    EXPECT_EQ(polisher_.polish_text(text, "chat", "clean"), text);
    EXPECT_EQ(env_.server.count("/chat-en"), 3u);
    EXPECT_TRUE(polisher_.rate_limited()) << "said once for the three refused pieces";
    EXPECT_EQ(env_.pill.rate_limits.load(), 0) << "the run tells the pill, not the polisher";
    std::vector<TelemetryEvent> expected(3, TelemetryEvent{"llm_rate_limit", ""});
    EXPECT_EQ(env_.telemetry.events(), expected);

    env_.server.answer("/chat-en", {500, "{}"});
    EXPECT_EQ(polisher_.polish_chunk("raw piece here", "general", "translate"), "raw piece here");
    const auto events = env_.telemetry.events();
    // Events accumulate over the test: three from the refused pieces, then this one at index 3.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].event, "llm_error");
    EXPECT_TRUE(events[3].details.starts_with("HTTP 500")) << events[3].details;
    // The details are kept to at most 128 bytes, however long the server's error is.
    EXPECT_LE(events[3].details.size(), 128u);

    // A successful status is not enough: an answer without any choice counts as an error and falls
    // back in the same way.
    env_.server.answer("/chat-en", {200, R"({"choices":[]})"});
    EXPECT_EQ(polisher_.polish_chunk("raw piece here", "general", "translate"), "raw piece here");
    EXPECT_EQ(env_.telemetry.events().back().event, "llm_error");
}

TEST_F(PolisherTest, long_texts_are_polished_in_pieces_of_whole_sentences) {
    struct Case {
        int sentences;
        std::vector<int> sizes;
    };
    // The sizes fit pieces of n / 3 + 1 sentences, in whole numbers, once there are more than
    // five: 7 gives 3, 3 and 1; 9 gives 4, 4 and 1; 12 gives 5, 5 and 2. No text here makes more
    // than three pieces, and five sentences go out whole.
    for (const Case& c : {Case{5, {5}}, Case{6, {3, 3}}, Case{7, {3, 3, 1}}, Case{9, {4, 4, 1}},
                          Case{12, {5, 5, 2}}}) {
        SCOPED_TRACE(c.sentences);
        env_.server.clear_requests();
        // The answer does not matter here, since only the requests are examined.
        env_.server.answer("/chat-en", {200, chat_answer("x")});
        polisher_.polish_text(sentences(c.sentences), "general", "translate");
        // Pieces may be in flight together and reach the server in any order, so their sizes are
        // compared without regard to order.
        std::multiset<int> seen;
        for (const auto& r : chats()) {
            const std::string user = user_of(r);
            seen.insert(static_cast<int>(std::count(user.begin(), user.end(), '.')));
        }
        EXPECT_EQ(seen, std::multiset<int>(c.sizes.begin(), c.sizes.end()));
        EXPECT_LE(env_.server.max_in_flight(), 3);
    }
}

TEST_F(PolisherTest, pieces_are_joined_in_order_and_line_breaks_become_spaces) {
    // Each piece's answer is its own text, so the order shows in the result.
    const std::string text = "One is here.\nTwo is here. Three is here. Four is here. Five. Six.";
    env_.server.answer("/chat-en", {200, chat_answer("")});  // empty answer: the piece itself
    EXPECT_EQ(polisher_.polish_text(text, "general", "translate"),
              "One is here. Two is here. Three is here. Four is here. Five. Six.");
    // Six sentences make two pieces of three. Two requests in all also show that an empty first
    // answer returns the piece directly, without asking the rescue model.
    EXPECT_EQ(env_.server.count("/chat-en"), 2u);
}

TEST_F(PolisherTest, romanize_returns_the_answer_or_its_input) {
    env_.server.answer("/chat-en", {200, chat_answer("  namaste duniya  ")});
    EXPECT_EQ(polisher_.romanize("\u0928\u092e\u0938\u094d\u0924\u0947 duniya"), "namaste duniya");
    // Taken as a copy, because chats() returns a temporary vector that is gone after this
    // statement.
    const auto r = chats().at(0);
    EXPECT_EQ(system_of(r), pipeline::kRomanizeSystem);
    EXPECT_EQ(r.json["model"], "groq-primary");
    EXPECT_TRUE(env_.logged("Romanize IN:  \u0928\u092e\u0938\u094d\u0924\u0947 duniya"));
    EXPECT_TRUE(env_.logged("Romanize OUT: namaste duniya"));

    env_.server.answer("/chat-en", {200, chat_answer("")});
    EXPECT_EQ(polisher_.romanize("\u0928\u092e"), "\u0928\u092e");
    EXPECT_TRUE(env_.logged("Romanize OUT: (empty)"));
    // Being refused during romanization is silent: the input comes back, but no event is sent and
    // the rate-limit flag stays clear, unlike in polishing.
    env_.server.answer("/chat-en", {429, "{}"});
    EXPECT_EQ(polisher_.romanize("\u0928\u092e"), "\u0928\u092e");
    EXPECT_TRUE(env_.telemetry.events().empty());
    EXPECT_FALSE(polisher_.rate_limited());
}

TEST_F(PolisherTest, a_401_renews_the_token_and_resends_once) {
    // The 401 makes the session renew its token through the environment's refresh answer, which
    // supplies "token-1". The second request must differ in that header alone, so the body is
    // compared whole.
    env_.server.script("/chat-en", {{401, "{}"}, {200, chat_answer("Renewed answer.")}});
    EXPECT_EQ(polisher_.polish_chunk("some words", "general", "translate"), "Renewed answer.");
    const auto requests = chats();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(requests[1].body, requests[0].body);
}

TEST_F(PolisherTest, only_a_refusal_for_too_many_requests_counts_as_a_rate_limit) {
    // The digits 429 in the server's address are no rate limit.
    const net::ProxyServer proxy(env_.server.url() + "/v429");
    Polisher local(proxy, env_.account.token_source(), env_.telemetry.sender(), env_.corrections);
    struct Case {
        ScriptedAnswer answer;
        const char* event;
    };
    // Only the status decides: the words "rate_limit_exceeded" in a 200 answer are an ordinary
    // error. The 429 comes last, so the first two cases check for a clear flag before any refusal
    // could set it.
    for (const Case& c : {Case{{500, "{}"}, "llm_error"},
                          Case{{200, R"({"error":"rate_limit_exceeded"})"}, "llm_error"},
                          Case{{429, "{}"}, "llm_rate_limit"}}) {
        env_.server.answer("/v429/chat-en", c.answer);
        EXPECT_EQ(local.polish_chunk("raw words", "general", "translate"), "raw words");
        EXPECT_EQ(env_.telemetry.events().back().event, c.event) << c.answer.status;
        EXPECT_EQ(local.rate_limited(), c.answer.status == 429) << c.answer.status;
    }
}

TEST_F(PolisherTest, control_characters_are_gone_before_the_preamble_is_looked_for) {
    // Built by count, because a "\0" literal passed as a C string would end at once and give an
    // empty string.
    const std::string nul(1, '\0');
    // The NULs stand in front of "Here is", where they would hide the preamble from a check of the
    // answer's beginning. The direction marks around "meeting" must disappear as well. The same
    // answer is served to a rescue request, so the preamble line still has to be stripped from it.
    env_.server.answer("/chat-en", {200, chat_answer(nul + nul + "Here is the text:" + nul +
                                                     "\nThe \u202Emeeting\u202C is at nine.")});
    EXPECT_EQ(polisher_.polish_chunk("the meeting is at nine", "general", "clean"),
              "The meeting is at nine.");
}
