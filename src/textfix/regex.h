#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;

namespace tavaro::textfix {

// One compiled PCRE2 pattern (8-bit, UTF, Unicode properties for \w \d \s \b,
// JIT-compiled where the library supports it). Compiled once and shared: a
// Regex is immutable after construction, so any number of threads may match
// with it at once; each call brings its own match data.
//
// Subjects must be valid UTF-8 (callers run to_valid_utf8 first); this lets
// matching skip PCRE2's own UTF check on every call.
class Regex final {
  public:
    enum Flags : unsigned {
        none = 0,
        caseless = 1u << 0,  // Unicode simple case folding
    };

    // Throws std::invalid_argument with PCRE2's message and offset when the
    // pattern does not compile.
    explicit Regex(std::string_view pattern, unsigned flags = none);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;
    Regex(Regex&& other) noexcept;
    Regex& operator=(Regex&& other) noexcept;

    class Match {
      public:
        std::size_t start() const { return ov_[0]; }
        std::size_t end() const { return ov_[1]; }
        std::string_view str() const { return group(0); }
        // Empty for a group that did not take part in the match.
        std::string_view group(std::size_t i) const;
        bool matched(std::size_t i) const;

      private:
        friend class Regex;
        std::string_view subject_;
        const std::size_t* ov_ = nullptr;
        std::uint32_t count_ = 0;
    };

    // Calls fn for every non-overlapping match from left to right (the usual
    // global-match rules: after an empty match the next one must not be empty
    // at the same place).
    void for_each_match(std::string_view subject,
                        const std::function<void(const Match&)>& fn) const;

    // Every match replaced by what fn appends to the output.
    std::string replace_all(std::string_view subject,
                            const std::function<void(const Match&, std::string&)>& fn) const;
    // Every match replaced by replacement, taken literally (no group references).
    std::string replace_all(std::string_view subject, std::string_view replacement) const;

    bool search(std::string_view subject) const;
    // The first match that starts at or after start (a character boundary);
    // the text before start still counts for look-behind and \b.
    bool find(std::string_view subject, std::size_t start, std::size_t& match_start,
              std::size_t& match_end) const;
    // Whether a match starts exactly at pos; sets end to its end.
    bool match_at(std::string_view subject, std::size_t pos, std::size_t& end) const;

    // Pieces between the matches, like re.split without groups.
    std::vector<std::string> split(std::string_view subject) const;

    // The pattern that matches text literally: every ASCII character other than
    // a letter or digit gets a backslash.
    static std::string escape(std::string_view text);

  private:
    pcre2_real_code_8* code_ = nullptr;
};

}  // namespace tavaro::textfix
