/*
 * Replaces whole-word, case-insensitive occurrences of correction keys, longest key first, without
 * ever correcting inserted text again. The constructor orders the keys and builds one automaton
 * for all ASCII keys; other keys get a regex each. apply() collects candidates from the original
 * text in one go and then settles them key by key against the replacements already made.
 * apply_reference() rewrites the text once per key instead, and takes over when some value is
 * empty. Positions in entries_ are the application order and tie the candidates, replacements and
 * patterns together.
 */
#include "textfix/correction_table.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>

#include "textfix/utf8.h"

namespace tavaro::textfix {

namespace {

// Lies outside ASCII, so no ASCII key contains it and it sends the automaton back to its root.
constexpr unsigned char kOther = 0x80;

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// The text reduced to one byte per code point such that an ASCII key matches
// case-insensitively at a place exactly when its lower-case form occurs there.
// Besides the ASCII letters, the engine's case folding pairs only the Kelvin
// sign with k and the long s with s; everything else outside ASCII can never
// match an ASCII key and becomes OTHER.
void fold_for_search(std::string_view text, std::string& folded,
                     std::vector<std::uint32_t>& offsets) {
    // offsets maps each folded byte to the start of its code point in the text. For an é, a space
    // and "ab" it becomes 0, 2, 3, 4, 5.
    folded.clear();
    offsets.clear();
    folded.reserve(text.size());
    offsets.reserve(text.size() + 1);
    for (std::size_t pos = 0; pos < text.size();) {
        offsets.push_back(static_cast<std::uint32_t>(pos));
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            folded.push_back(ascii_lower(static_cast<char>(b)));
            ++pos;
            continue;
        }
        const char32_t cp = decode_utf8(text, pos);
        folded.push_back(cp == 0x212A ? 'k' : cp == 0x017F ? 's' : static_cast<char>(kOther));
    }
    // The closing entry lets a match at the very end look up its end offset like any other.
    offsets.push_back(static_cast<std::uint32_t>(text.size()));
}

char32_t char_at(std::string_view text, std::size_t pos) {
    return decode_utf8(text, pos);
}

// Needs pos greater than 0. Callers ensure this by testing for the start of the text or by passing
// the end of something non-empty.
char32_t char_before(std::string_view text, std::size_t pos) {
    std::size_t start = previous_char_start(text, pos);
    return decode_utf8(text, start);
}

// Stored under the start offset in the original text. Replacements in the map never overlap, which
// the neighbour checks in apply() rely on.
struct Replacement {
    std::size_t end;
    std::size_t entry;  // position in the application order
};
using Replacements = std::map<std::size_t, Replacement>;

}  // namespace

CorrectionTable::CorrectionTable(CorrectionList corrections)
    : corrections_(std::move(corrections)) {
    std::vector<std::pair<std::size_t, std::size_t>> by_length;  // (code points, index)
    for (std::size_t i = 0; i < corrections_.size(); ++i) {
        const Correction& c = corrections_[i];
        if (c.key.empty()) {
            // An empty key would match at every word boundary; no one means that.
            continue;
        }
        // Set only for keys that take part, so an empty value under an empty key does not force
        // the slower method.
        if (c.value.empty()) {
            has_empty_value_ = true;
        }
        by_length.emplace_back(codepoint_count(c.key), i);
    }
    // Longer keys go first so that "New York" is settled before "York" can claim part of it. The
    // sort is stable: keys of equal length keep their list order, and of two equal keys the
    // earlier one wins.
    std::stable_sort(by_length.begin(), by_length.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    entries_.reserve(by_length.size());
    for (const auto& [length, index] : by_length) {
        Entry e;
        // Index into corrections_, not into entries_; the two differ once keys are dropped or
        // sorted.
        e.index = index;
        e.ascii = is_ascii(corrections_[index].key);
        if (e.ascii) {
            // For an ASCII key, code points, bytes and folded bytes are the same number.
            e.folded_length = static_cast<std::uint32_t>(length);
        } else {
            // Carries no word boundary of its own: boundaries depend on earlier replacements and
            // are judged in apply().
            e.literal =
                std::make_unique<Regex>(Regex::escape(corrections_[index].key), Regex::caseless);
        }
        entries_.push_back(std::move(e));
    }
    build_automaton();
}

// Builds an Aho-Corasick automaton over the ASCII keys. Bytes are grouped into classes to keep the
// rows of next_ short; class 0 is shared by all bytes that occur in no key.
void CorrectionTable::build_automaton() {
    for (const Entry& e : entries_) {
        if (!e.ascii) {
            continue;
        }
        for (const char c : corrections_[e.index].key) {
            auto& cls = byte_class_[static_cast<unsigned char>(ascii_lower(c))];
            if (cls == 0) {
                cls = static_cast<std::uint8_t>(classes_++);
            }
        }
    }
    const std::uint32_t class_count = classes_;
    next_.assign(class_count, -1);
    outputs_.emplace_back();
    for (std::uint32_t pos = 0; pos < entries_.size(); ++pos) {
        const Entry& e = entries_[pos];
        if (!e.ascii) {
            continue;
        }
        std::int32_t node = 0;
        for (const char c : corrections_[e.index].key) {
            const std::uint32_t cls = byte_class_[static_cast<unsigned char>(ascii_lower(c))];
            // This reference dies when next_ is resized below, which is why the transition is
            // looked up again afterwards instead of being read through it.
            std::int32_t& next = next_[static_cast<std::size_t>(node) * class_count + cls];
            if (next < 0) {
                next = static_cast<std::int32_t>(outputs_.size());
                outputs_.emplace_back();
                next_.resize(next_.size() + class_count, -1);
            }
            node = next_[static_cast<std::size_t>(node) * class_count + cls];
        }
        // A list, because keys that differ only in case end at the same node.
        outputs_[static_cast<std::size_t>(node)].push_back(pos);
    }
    // Breadth-first: failure links, then every missing transition filled in
    // so that scanning is one table lookup per character.
    const std::size_t nodes = outputs_.size();
    std::vector<std::int32_t> fail(nodes, 0);
    out_link_.assign(nodes, -1);
    std::deque<std::int32_t> queue;
    // The root's row is completed first: a missing transition stays at the root, and its children
    // fail to the root. Handled in the general loop, a child would become its own failure link.
    for (std::uint32_t c = 0; c < class_count; ++c) {
        std::int32_t& child = next_[c];
        if (child < 0) {
            child = 0;
        } else {
            fail[static_cast<std::size_t>(child)] = 0;
            queue.push_back(child);
        }
    }
    while (!queue.empty()) {
        const std::int32_t node = queue.front();
        queue.pop_front();
        const auto n = static_cast<std::size_t>(node);
        const std::int32_t f = fail[n];
        // The nearest node on the failure chain, this one included, where a key ends, or -1 if
        // there is none. The failure node is shallower, so its link is already final.
        out_link_[n] = !outputs_[n].empty() ? node : out_link_[static_cast<std::size_t>(f)];
        for (std::uint32_t c = 0; c < class_count; ++c) {
            std::int32_t& child = next_[n * class_count + c];
            // The failure node left the queue earlier, so its row has no gaps. Copying from it
            // therefore fills this row completely too.
            const std::int32_t via_fail = next_[static_cast<std::size_t>(f) * class_count + c];
            if (child < 0) {
                child = via_fail;
            } else {
                fail[static_cast<std::size_t>(child)] = via_fail;
                queue.push_back(child);
            }
        }
    }
    fail_ = std::move(fail);
}

std::string CorrectionTable::apply(std::string_view text) const {
    if (has_empty_value_) {
        // A correction that deletes its key can join two pieces of text into
        // a new match; the settling below does not model that, so the direct
        // method decides.
        return apply_reference(text);
    }
    if (text.empty() || entries_.empty()) {
        return std::string(text);
    }

    // Every occurrence of every key in the original text. Matches of the
    // direct method always lie within original text, so this is complete.
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> found(entries_.size());
    std::string folded;
    std::vector<std::uint32_t> offsets;
    fold_for_search(text, folded, offsets);
    const std::uint32_t class_count = classes_;
    std::int32_t state = 0;
    for (std::size_t i = 0; i < folded.size(); ++i) {
        const std::uint32_t cls = byte_class_[static_cast<unsigned char>(folded[i])];
        state = next_[static_cast<std::size_t>(state) * class_count + cls];
        // Visits the keys ending at this character, longest first, and skips nodes without output.
        // With the keys "she" and "he", reading "she" reports "she" and then, through its failure
        // link, "he".
        for (std::int32_t n = out_link_[static_cast<std::size_t>(state)]; n >= 0;
             n = out_link_[static_cast<std::size_t>(fail_[static_cast<std::size_t>(n)])]) {
            for (const std::uint32_t pos : outputs_[static_cast<std::size_t>(n)]) {
                // Turns folded positions back into byte offsets. In the é example above, "ab" ends
                // at i = 3, so first is 3 + 1 - 2 = 2 and the match covers bytes 3 to 5.
                const std::size_t first = i + 1 - entries_[pos].folded_length;
                found[pos].emplace_back(offsets[first], offsets[i + 1]);
            }
        }
    }
    for (std::size_t pos = 0; pos < entries_.size(); ++pos) {
        const Entry& e = entries_[pos];
        if (e.ascii) {
            continue;
        }
        std::size_t from = 0;
        std::size_t s = 0;
        std::size_t end = 0;
        while (from < text.size() && e.literal->find(text, from, s, end)) {
            found[pos].emplace_back(s, end);
            // Continues one code point after the start, not at the end, so overlapping occurrences
            // are found too; which of them counts is decided later.
            from = s;
            decode_utf8(text, from);
        }
    }

    // Settle key by key in application order. Word boundaries are judged on
    // the text as the earlier keys left it: next to an earlier replacement the
    // neighbouring character is the replacement's.
    Replacements done;
    std::vector<std::pair<std::size_t, Replacement>> accepted;
    for (std::size_t pos = 0; pos < entries_.size(); ++pos) {
        if (found[pos].empty()) {
            continue;
        }
        accepted.clear();
        std::size_t last_end = 0;
        for (const auto& [s, e] : found[pos]) {
            // Only accepted matches block later ones. For the key "a a" in "a a a", the match at 0
            // to 3 rules out the one at 2 to 5, but had it failed a boundary test, the second
            // would still get its chance.
            if (s < last_end) {
                continue;
            }
            // As replacements never overlap, the one after s and the one before it are the only
            // ones that can collide with this match.
            auto after = done.lower_bound(s);  // first replacement starting at or after s
            if (after != done.end() && after->first < e) {
                continue;
            }
            const Replacement* left = nullptr;
            if (after != done.begin()) {
                const auto prev = std::prev(after);
                if (prev->second.end > s) {
                    continue;
                }
                if (prev->second.end == s) {
                    left = &prev->second;
                }
            }
            const bool have_before = s > 0;
            char32_t before = 0;
            if (left != nullptr) {
                // The value is not empty here, since a table with an empty value has left through
                // apply_reference(). Example: "C++" has become "Cpp" in "C++lib". The key "lib"
                // now follows a "p" instead of a "+", so there is no boundary and it is left
                // alone.
                const std::string& v = corrections_[entries_[left->entry].index].value;
                before = char_before(v, v.size());
            } else if (have_before) {
                before = char_before(text, s);
            }
            const bool word_before = have_before && is_word_char(before);
            // A boundary needs a word character on exactly one side. "cat" in "concat" fails, as
            // both "n" and "c" are word characters.
            if (word_before == is_word_char(char_at(text, s))) {
                continue;
            }
            bool have_next = e < text.size();
            char32_t next = 0;
            if (after != done.end() && after->first == e) {
                next = char_at(corrections_[entries_[after->second.entry].index].value, 0);
                have_next = true;
            } else if (have_next) {
                next = char_at(text, e);
            }
            const bool word_next = have_next && is_word_char(next);
            if (word_next == is_word_char(char_before(text, e))) {
                continue;
            }
            accepted.emplace_back(s, Replacement{e, pos});
            last_end = e;
        }
        // Added only after the whole key is done, so matches of one key judge their neighbours by
        // the text before this key, just as one pass of apply_reference() does.
        done.insert(accepted.begin(), accepted.end());
    }

    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t copied = 0;
    // The map runs in order of start offset, so the untouched stretches between replacements can
    // be copied from front to back.
    for (const auto& [s, r] : done) {
        out.append(text.substr(copied, s - copied));
        out.append(corrections_[entries_[r.entry].index].value);
        copied = r.end;
    }
    out.append(text.substr(copied));
    return out;
}

const std::vector<Regex>& CorrectionTable::reference_patterns() const {
    // Compiled on the first call only, since most tables never need these patterns unless a value
    // is empty. call_once makes concurrent first calls wait for one build, and a build that throws
    // is tried again by the next call.
    std::call_once(reference_once_, [this] {
        std::vector<Regex> patterns;
        patterns.reserve(entries_.size());
        for (const Entry& e : entries_) {
            patterns.emplace_back("\\b" + Regex::escape(corrections_[e.index].key) + "\\b",
                                  Regex::caseless);
        }
        reference_ = std::move(patterns);
    });
    return reference_;
}

// Each key gets one pass over the result of the keys before it, so a deletion can bring text
// together that a later key then matches.
std::string CorrectionTable::apply_reference(std::string_view text) const {
    const std::vector<Regex>& patterns = reference_patterns();
    std::string current(text);
    // Which bytes an earlier correction inserted; a match may not touch them.
    std::vector<bool> inserted(current.size(), false);
    for (std::size_t pos = 0; pos < entries_.size(); ++pos) {
        const std::string& value = corrections_[entries_[pos].index].value;
        std::string next;
        std::vector<bool> next_inserted;
        std::size_t copied = 0;
        std::size_t from = 0;
        std::size_t s = 0;
        std::size_t e = 0;
        while (from <= current.size() && patterns[pos].find(current, from, s, e)) {
            const bool touches = std::any_of(inserted.begin() + static_cast<std::ptrdiff_t>(s),
                                             inserted.begin() + static_cast<std::ptrdiff_t>(e),
                                             [](bool b) { return b; });
            // Passed over, and the search resumes one code point after its start, so a later match
            // in original text is still found.
            if (touches) {
                if (s >= current.size()) {
                    break;
                }
                from = s;
                decode_utf8(current, from);
                continue;
            }
            next.append(current, copied, s - copied);
            next_inserted.insert(next_inserted.end(),
                                 inserted.begin() + static_cast<std::ptrdiff_t>(copied),
                                 inserted.begin() + static_cast<std::ptrdiff_t>(s));
            next.append(value);
            // The marks grow in step with the new text, one per byte, so that offsets into one are
            // valid in the other.
            next_inserted.insert(next_inserted.end(), value.size(), true);
            copied = e;
            from = e;
            if (s == e) {
                break;  // keys are never empty, so this cannot happen
            }
        }
        // Nothing was replaced. A replacement at the very start with an empty value also leaves
        // next empty, but it has moved copied past 0.
        if (copied == 0 && next.empty()) {
            continue;
        }
        next.append(current, copied, std::string::npos);
        next_inserted.insert(next_inserted.end(),
                             inserted.begin() + static_cast<std::ptrdiff_t>(copied),
                             inserted.end());
        current = std::move(next);
        inserted = std::move(next_inserted);
    }
    return current;
}

}  // namespace tavaro::textfix
