#pragma once

#include <stdexcept>
#include <string>

namespace tavaro::pipeline {

// The application a paste went to; empty fields when unknown.
struct PasteTarget {
    std::string process;  // its executable's full path
    std::string title;
};

// A paste that must not be tried again: no window has the keyboard focus,
// or the focused one would drop synthetic keys. The text is on the
// clipboard for the user to paste by hand.
class PasteRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Puts text into the application that has the keyboard focus: the text goes
// on the clipboard, where it stays, and the paste chord is sent. Callable
// from a worker thread; it may block until the chord is out.
class Paster {
  public:
    virtual ~Paster() = default;

    // One attempt. Throws std::runtime_error saying what failed.
    virtual void paste(const std::string& text) = 0;

    // One attempt that also says where the text went. Throws PasteRefused
    // when no attempt can succeed, std::runtime_error for other failures.
    // [paste(), target unknown]
    virtual PasteTarget paste_to_target(const std::string& text) {
        paste(text);
        return {};
    }
};

}  // namespace tavaro::pipeline
