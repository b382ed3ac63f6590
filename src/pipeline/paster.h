#pragma once

#include <string>

namespace tavaro::pipeline {

// Puts text into the application that has the keyboard focus: the text goes
// on the clipboard, where it stays, and the paste chord is sent. Callable
// from a worker thread; it may block until the chord is out.
class Paster {
  public:
    virtual ~Paster() = default;

    // One attempt. Throws std::runtime_error saying what failed.
    virtual void paste(const std::string& text) = 0;
};

}  // namespace tavaro::pipeline
