#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "textfix/regex.h"

namespace tavaro::textfix {

struct Correction {
    std::string key;    // the wrong form, matched case-insensitively as whole words
    std::string value;  // the text that replaces every match, literally

    bool operator==(const Correction&) const = default;
};

// A merged corrections map in its order: the built-in rows, user values laid
// over them, then the other user rows.
using CorrectionList = std::vector<Correction>;

// A corrections map made ready for use: applied longest key first (equal
// lengths in map order), each key replacing every whole-word match
// case-insensitively, and text inserted by one correction never matched again
// by a later one. Immutable once built, so threads share one table freely.
class CorrectionTable final {
  public:
    // Keys and values must be valid UTF-8. Empty keys are skipped.
    explicit CorrectionTable(CorrectionList corrections);
    CorrectionTable(const CorrectionTable&) = delete;
    CorrectionTable& operator=(const CorrectionTable&) = delete;

    const CorrectionList& corrections() const { return corrections_; }

    // The corrected text; text must be valid UTF-8. Finds every key's
    // occurrences in one pass over the text and then settles them key by key,
    // giving the same result as apply_reference in a fraction of its time.
    std::string apply(std::string_view text) const;

    // One regular-expression pass over the whole text per correction: the
    // definition apply is held to.
    std::string apply_reference(std::string_view text) const;

  private:
    struct Entry {
        std::size_t index;                // into corrections_
        bool ascii;                       // key found by the automaton
        std::unique_ptr<Regex> literal;   // key alone, case-insensitive (non-ASCII keys)
        std::uint32_t folded_length = 0;  // code points (ASCII keys)
    };

    void build_automaton();
    const std::vector<Regex>& reference_patterns() const;

    CorrectionList corrections_;
    std::vector<Entry> entries_;  // in application order
    bool has_empty_value_ = false;

    // Aho-Corasick automaton over the ASCII keys folded to lower case, on a
    // reduced alphabet (byte_class_).
    std::uint8_t byte_class_[256] = {};
    std::uint32_t classes_ = 1;
    std::vector<std::int32_t> next_;  // node * classes_ + class
    std::vector<std::int32_t> fail_;
    std::vector<std::int32_t> out_link_;  // nearest node (self or suffix) with outputs, or -1
    std::vector<std::vector<std::uint32_t>> outputs_;  // entry positions ending at the node

    mutable std::once_flag reference_once_;
    mutable std::vector<Regex> reference_;
};

}  // namespace tavaro::textfix
