"""Word and character error rates of transcripts against their references.

English is compared word by word after the normalisation that keeps a
transcript's wording and drops its typography: lower case, punctuation gone,
hyphens as spaces, apostrophes kept inside contractions ("let's" is one word,
"'quoted'" loses its quotes). Hindi is compared character by character on
Devanagari in NFC, with punctuation (the danda among it) and spaces dropped, so
that a word split or joined differently costs little and a wrong vowel sign
costs one.

    python3 scoring.py --self-test
"""

import sys
import unicodedata

_APOSTROPHES = {"\u2019": "'", "\u2018": "'", "\u02bc": "'"}


def _is_punctuation(ch):
    return unicodedata.category(ch).startswith(("P", "S"))


def english_words(text):
    """The words of an English transcript, as they are scored."""
    text = "".join(_APOSTROPHES.get(ch, ch) for ch in text.lower())
    cleaned = []
    for i, ch in enumerate(text):
        if ch == "'":
            before = text[i - 1] if i > 0 else ""
            after = text[i + 1] if i + 1 < len(text) else ""
            cleaned.append("'" if before.isalnum() and after.isalnum() else " ")
        elif ch in "-\u2010\u2011\u2012\u2013\u2014" or _is_punctuation(ch):
            cleaned.append(" ")
        else:
            cleaned.append(ch)
    return "".join(cleaned).split()


def hindi_characters(text):
    """The characters of a Hindi transcript, as they are scored."""
    text = unicodedata.normalize("NFC", text)
    return [ch for ch in text if not ch.isspace() and not _is_punctuation(ch)]


def edit_distance(reference, hypothesis):
    """Levenshtein distance between two sequences (substitution, insertion
    and deletion each cost one)."""
    previous = list(range(len(hypothesis) + 1))
    for i, r in enumerate(reference, 1):
        current = [i]
        for j, h in enumerate(hypothesis, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (r != h)))
        previous = current
    return previous[-1]


class ErrorCount:
    """Edits and reference units summed over many clips, so that a rate is
    weighted by length as in the usual corpus-level figure."""

    def __init__(self):
        self.edits = 0
        self.units = 0

    def add(self, reference, hypothesis):
        self.edits += edit_distance(reference, hypothesis)
        self.units += len(reference)

    def rate(self):
        return self.edits / self.units if self.units else None


def word_errors(reference, hypothesis):
    return edit_distance(english_words(reference), english_words(hypothesis))


def character_errors(reference, hypothesis):
    return edit_distance(hindi_characters(reference), hindi_characters(hypothesis))


def is_hindi(language):
    """Whether a recogniser's language answer names Hindi."""
    return language.strip().lower() in ("hi", "hindi", "hi-in")


def _self_test():
    failures = []

    def check(name, got, want):
        if got != want:
            failures.append(f"{name}: got {got!r}, want {want!r}")

    for text, words in [
        ("Please call me tomorrow morning.", ["please", "call", "me", "tomorrow", "morning"]),
        ("Let's move it, OK?", ["let's", "move", "it", "ok"]),
        ("Let\u2019s go", ["let's", "go"]),
        ("'quoted' words' end", ["quoted", "words", "end"]),
        ("e-mail follow-up\u2014now", ["e", "mail", "follow", "up", "now"]),
        ("  ...  ", []),
        ("Connaught Place, near the ring-road!", ["connaught", "place", "near", "the", "ring", "road"]),
    ]:
        check(f"english_words({text!r})", english_words(text), words)

    for ref, hyp, edits in [
        ("please call me", "please call me", 0),
        ("please call me", "Please, call me!", 0),
        ("please call me", "please me", 1),  # deletion
        ("please call me", "please do call me", 1),  # insertion
        ("please call me", "please tell me", 1),  # substitution
        ("please call me", "", 3),
        ("", "hello there", 2),
        ("book a table at the italian place", "book table at italian place please", 3),
    ]:
        check(f"word_errors({ref!r}, {hyp!r})", word_errors(ref, hyp), edits)

    for ref, hyp, edits in [
        ("कल सुबह मुझे फ़ोन करना।", "कल सुबह मुझे फ़ोन करना", 0),
        ("कल सुबह", "कलसुबह", 0),  # spacing is not scored
        ("कल सुबह", "कल सुभह", 1),  # one consonant
        ("मुझे", "मुजे", 1),
        ("करना", "करनी", 1),  # one vowel sign
        # the nukta letter precomposed and decomposed count the same
        ("फ़ोन", "\u092b\u093c\u094b\u0928", 0),
        ("चाय", "chai", 4),  # romanised: every letter wrong, one more
    ]:
        check(f"character_errors({ref!r}, {hyp!r})", character_errors(ref, hyp), edits)

    count = ErrorCount()
    count.add(english_words("a b c d"), english_words("a b c d"))
    count.add(english_words("a b"), english_words("x b"))
    check("ErrorCount weights by length", count.rate(), 1 / 6)
    check("ErrorCount without references", ErrorCount().rate(), None)

    for language, hindi in [("hi", True), ("Hindi", True), ("hindi", True), ("en", False),
                            ("ur", False), ("", False)]:
        check(f"is_hindi({language!r})", is_hindi(language), hindi)

    for f in failures:
        print("FAIL", f)
    print(f"scoring self-test: {'failed' if failures else 'passed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1:] != ["--self-test"]:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(_self_test())
