/*
 * Compiles patterns with PCRE2 and runs them over UTF-8 text. for_each_match holds the one loop
 * over successive matches; replace_all and split build on it by copying the text between matches.
 * search, find and match_at each make a single matching call instead. Finding nothing is an
 * ordinary result, while any other PCRE2 error is thrown, so a caller can tell "no match" from a
 * match that could not be completed.
 */
#include "textfix/regex.h"

// Must come before pcre2.h: it maps the generic names to the 8-bit ones, which are also the types
// regex.h declares in advance.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>

namespace tavaro::textfix {

namespace {

// Held through a unique_ptr, the match data is freed even when a callback or an error throws
// halfway.
struct MatchDataDeleter {
    void operator()(pcre2_match_data* md) const noexcept { pcre2_match_data_free(md); }
};
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// Takes compile and match error codes alike, and falls back to the bare number when PCRE2 has no
// text for the code.
std::string pcre2_message(int code) {
    PCRE2_UCHAR buf[256];
    if (pcre2_get_error_message(code, buf, sizeof buf) < 0) {
        return "PCRE2 error " + std::to_string(code);
    }
    return reinterpret_cast<const char*>(buf);
}

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Steps over one whole UTF-8 character by skipping continuation bytes (10xxxxxx). For "é", stored
// as C3 A9, position 0 leads to 2. pos must be below s.size().
std::size_t next_char_end(std::string_view s, std::size_t pos) {
    ++pos;
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) {
        ++pos;
    }
    return pos;
}

}  // namespace

Regex::Regex(std::string_view pattern, unsigned flags) {
    uint32_t options = PCRE2_UTF | PCRE2_UCP;
    if (flags & caseless) {
        options |= PCRE2_CASELESS;
    }
    int err = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(bytes(pattern), pattern.size(), options, &err, &offset, nullptr);
    if (code_ == nullptr) {
        throw std::invalid_argument("regular expression does not compile at offset " +
                                    std::to_string(offset) + ": " + pcre2_message(err));
    }
    // A failed JIT compile (no JIT on this CPU or build) leaves the
    // interpreter in use, which gives the same results, only slower.
    (void)pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
}

// A moved-from Regex holds null, which pcre2_code_free ignores. Such an object may only be
// destroyed or assigned to.
Regex::~Regex() {
    pcre2_code_free(code_);
}

Regex::Regex(Regex&& other) noexcept : code_(other.code_) {
    other.code_ = nullptr;
}

Regex& Regex::operator=(Regex&& other) noexcept {
    // Without this test a self-move would free the pattern and then lose it.
    if (this != &other) {
        pcre2_code_free(code_);
        code_ = other.code_;
        other.code_ = nullptr;
    }
    return *this;
}

// The view points into the subject, not into the match data, so it stays valid for as long as the
// subject does.
std::string_view Regex::Match::group(std::size_t i) const {
    if (!matched(i)) {
        return {};
    }
    return subject_.substr(ov_[2 * i], ov_[2 * i + 1] - ov_[2 * i]);
}

// A group can be missing in two ways. With "(a)|(b)", matching "a" gives a count of 2, so group 2
// lies beyond it; matching "b" gives 3, and group 1 is marked PCRE2_UNSET.
bool Regex::Match::matched(std::size_t i) const {
    return i < count_ && ov_[2 * i] != PCRE2_UNSET;
}

// The same Match is refilled for each call of fn, so fn must not keep it, though views taken from
// its groups may be kept.
void Regex::for_each_match(std::string_view subject,
                           const std::function<void(const Match&)>& fn) const {
    MatchDataPtr md(pcre2_match_data_create_from_pattern(code_, nullptr));
    if (!md) {
        throw std::bad_alloc();
    }
    Match m;
    m.subject_ = subject;
    m.ov_ = pcre2_get_ovector_pointer(md.get());
    std::size_t pos = 0;
    uint32_t extra = 0;
    // The end of the subject is tried as well, since a pattern may match empty there.
    while (pos <= subject.size()) {
        // The whole subject is passed with an offset, not a shortened view, so that look-behind
        // and \b still see the text before pos.
        const int rc = pcre2_match(code_, bytes(subject), subject.size(), pos,
                                   PCRE2_NO_UTF_CHECK | extra, md.get(), nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) {
            // With extra at 0 this was a search of all the remaining text, so nothing is left to
            // find. Otherwise just the retry at pos failed.
            if (extra == 0 || pos >= subject.size()) {
                return;
            }
            // No non-empty match here after an empty one: step one character on.
            pos = next_char_end(subject, pos);
            extra = 0;
            continue;
        }
        if (rc < 0) {
            throw std::runtime_error("regular expression match failed: " + pcre2_message(rc));
        }
        m.count_ = rc == 0 ? pcre2_get_ovector_count(md.get()) : static_cast<uint32_t>(rc);
        fn(m);
        pos = m.end();
        // After an empty match, the same place is tried once more for a non-empty one; otherwise
        // the loop would never advance. "x*" on "ab" matches empty at 0, 1 and 2 and then stops.
        extra = m.start() == m.end() ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    }
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<void(const Match&, std::string&)>& fn) const {
    std::string out;
    out.reserve(subject.size());
    // End of the last match copied so far. Replacing "\s+," by "," in "a ,b" copies "a", appends
    // "," and finally adds the tail "b".
    std::size_t copied = 0;
    for_each_match(subject, [&](const Match& m) {
        out.append(subject.substr(copied, m.start() - copied));
        fn(m, out);
        copied = m.end();
    });
    out.append(subject.substr(copied));
    return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
    return replace_all(subject,
                       [replacement](const Match&, std::string& out) { out.append(replacement); });
}

bool Regex::search(std::string_view subject) const {
    // One offset pair is enough because groups are not read. PCRE2 then returns 0 for a match that
    // set groups, so 0 counts as success below.
    MatchDataPtr md(pcre2_match_data_create(1, nullptr));
    if (!md) {
        throw std::bad_alloc();
    }
    const int rc = pcre2_match(code_, bytes(subject), subject.size(), 0, PCRE2_NO_UTF_CHECK,
                               md.get(), nullptr);
    if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) {
        throw std::runtime_error("regular expression match failed: " + pcre2_message(rc));
    }
    return rc >= 0;
}

bool Regex::find(std::string_view subject, std::size_t start, std::size_t& match_start,
                 std::size_t& match_end) const {
    MatchDataPtr md(pcre2_match_data_create(1, nullptr));
    if (!md) {
        throw std::bad_alloc();
    }
    const int rc = pcre2_match(code_, bytes(subject), subject.size(), start, PCRE2_NO_UTF_CHECK,
                               md.get(), nullptr);
    if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) {
        throw std::runtime_error("regular expression match failed: " + pcre2_message(rc));
    }
    // On failure match_start and match_end keep their old values.
    if (rc < 0) {
        return false;
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    match_start = ov[0];
    match_end = ov[1];
    return true;
}

// Just the start is tied to pos: "a+" at position 1 of "baac" succeeds with end 3.
bool Regex::match_at(std::string_view subject, std::size_t pos, std::size_t& end) const {
    MatchDataPtr md(pcre2_match_data_create(1, nullptr));
    if (!md) {
        throw std::bad_alloc();
    }
    const int rc = pcre2_match(code_, bytes(subject), subject.size(), pos,
                               PCRE2_NO_UTF_CHECK | PCRE2_ANCHORED, md.get(), nullptr);
    if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) {
        throw std::runtime_error("regular expression match failed: " + pcre2_message(rc));
    }
    if (rc < 0) {
        return false;
    }
    end = pcre2_get_ovector_pointer(md.get())[1];
    return true;
}

std::vector<std::string> Regex::split(std::string_view subject) const {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for_each_match(subject, [&](const Match& m) {
        parts.emplace_back(subject.substr(from, m.start() - from));
        from = m.end();
    });
    // The tail is added even when empty, so n matches give n + 1 pieces and an empty subject gives
    // one empty piece.
    parts.emplace_back(subject.substr(from));
    return parts;
}

std::string Regex::escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool alnum =
            (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        // Letters and digits stay bare because a backslash would give many of them a meaning, as
        // in \d. Bytes from 0x80 up are parts of longer characters, which a backslash would split.
        if (u < 0x80 && !alnum) {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace tavaro::textfix
