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

    const CorrectionList& corrections() const { return _corrections; }

    // The corrected text; text must be valid UTF-8. Finds every key's
    // occurrences in one pass over the text and then settles them key by key,
    // giving the same result as apply_reference in a fraction of its time.
    std::string apply(std::string_view text) const;

    // One regular-expression pass over the whole text per correction: the
    // definition apply is held to.
    std::string apply_reference(std::string_view text) const;

  private:
    struct Entry {
        std::size_t index;                // into _corrections
        bool ascii;                       // key found by the automaton
        std::unique_ptr<Regex> literal;   // key alone, case-insensitive (non-ASCII keys)
        std::uint32_t folded_length = 0;  // code points (ASCII keys)
    };

    void build_automaton();
    const std::vector<Regex>& reference_patterns() const;

    CorrectionList _corrections;
    std::vector<Entry> _entries;  // in application order
    bool _has_empty_value = false;

    // Aho-Corasick automaton over the ASCII keys folded to lower case, on a
    // reduced alphabet (_byte_class).
    std::uint8_t _byte_class[256] = {};
    std::uint32_t _classes = 1;
    std::vector<std::int32_t> _next;  // node * _classes + class
    std::vector<std::int32_t> _fail;
    std::vector<std::int32_t> _out_link;  // nearest node (self or suffix) with outputs, or -1
    std::vector<std::vector<std::uint32_t>> _outputs;  // entry positions ending at the node

    mutable std::once_flag _reference_once;
    mutable std::vector<Regex> _reference;
};

}  // namespace tavaro::textfix
