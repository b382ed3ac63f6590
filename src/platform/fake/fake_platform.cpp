/*
 * Plays the platform services in memory, with hotkeys, key states, the foreground window and paste
 * chords kept as members of one FakePlatform. Calls such as set_key_down and press_hotkey feed
 * that state, and the small objects it opens read it back through a reference, so the platform
 * must outlive them. A mutex guards the hotkey, key and foreground state, so one thread can press
 * while another waits. A hotkey must be registered before press_hotkey can find it; the press then
 * stays queued until wait_for_hotkey takes it.
 */
#include "platform/fake/fake_platform.h"

#include <algorithm>
#include <thread>

namespace tavaro::platform {
namespace {

// Masked out wherever flags are compared, so a combination matches with or without this bit.
constexpr unsigned kModNorepeat = 0x4000;
constexpr char kFakePrefix[] = "FAKE:";

}  // namespace

std::string FakeTokenProtector::protect(std::string_view clear) {
    if (fail_protect) {
        throw std::runtime_error("fake protection refused");
    }
    // Stores the text reversed behind the prefix: "abc" becomes "FAKE:cba". unprotect undoes both
    // steps.
    return kFakePrefix + std::string(clear.rbegin(), clear.rend());
}

std::optional<std::string> FakeTokenProtector::unprotect(std::string_view stored) noexcept {
    const std::string_view prefix(kFakePrefix);
    // substr from position 0 does not throw on a text shorter than the prefix; it just compares
    // unequal, so noexcept holds and the caller gets nothing.
    if (stored.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    stored.remove_prefix(prefix.size());
    return std::string(stored.rbegin(), stored.rend());
}

class FakeHotkeyConnection final : public HotkeyConnection {
  public:
    explicit FakeHotkeyConnection(FakePlatform& platform) : platform_(platform) {}

    bool register_hotkey(int id, unsigned modifier_flags, unsigned vk) override {
        std::lock_guard lock(platform_.mutex_);
        const unsigned flags = modifier_flags & ~kModNorepeat;
        // Only combinations given to set_taken are refused. Registering the same one twice
        // succeeds, and both entries are kept.
        if (platform_.taken_.count({flags, vk}) != 0) {
            return false;
        }
        // The flags are stored unmasked, so registrations() shows exactly what was asked for.
        platform_.registrations_.push_back({id, modifier_flags, vk});
        return true;
    }

    void unregister_hotkey(int id) override {
        std::lock_guard lock(platform_.mutex_);
        auto& regs = platform_.registrations_;
        // Removes every entry with this id and does nothing for an unknown one. Presses already
        // queued for the id stay in the queue.
        regs.erase(std::remove_if(regs.begin(), regs.end(),
                                  [id](const FakePlatform::Registration& r) { return r.id == id; }),
                   regs.end());
    }

    std::optional<int> wait_for_hotkey(std::chrono::milliseconds timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            {
                // The lock lasts for one look at the queue and is free during the sleep, or
                // press_hotkey could not add anything while this waits.
                std::lock_guard lock(platform_.mutex_);
                if (!platform_.pending_presses_.empty()) {
                    // Oldest press first. The queue belongs to the platform, so a press goes to
                    // whichever connection asks first.
                    const int id = platform_.pending_presses_.front();
                    platform_.pending_presses_.erase(platform_.pending_presses_.begin());
                    return id;
                }
            }
            // Checked after the queue, so even a timeout of 0 picks up a press that is already
            // waiting.
            if (std::chrono::steady_clock::now() >= deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

  private:
    FakePlatform& platform_;
};

class FakeKeyStateReader final : public KeyStateReader {
  public:
    explicit FakeKeyStateReader(FakePlatform& platform) : platform_(platform) {}
    bool is_key_down(unsigned vk) override {
        std::lock_guard lock(platform_.mutex_);
        return platform_.keys_down_.count(vk) != 0;
    }

  private:
    FakePlatform& platform_;
};

class FakeInputSynthesizer final : public InputSynthesizer {
  public:
    explicit FakeInputSynthesizer(FakePlatform& platform) : platform_(platform) {}
    bool any_modifier_down() override {
        std::lock_guard lock(platform_.mutex_);
        // Looks in the same set that set_key_down fills; one listed key held down is enough.
        for (unsigned vk : {16u, 17u, 18u, 91u, 92u, 160u, 161u, 162u, 163u, 164u, 165u}) {
            if (platform_.keys_down_.count(vk) != 0) {
                return true;
            }
        }
        return false;
    }
    void send_paste_chord() override {
        if (platform_.fail_paste) {
            throw std::runtime_error("fake paste refused");
        }
        platform_.paste_chords++;
    }
    void send_chord(PasteChord chord) override {
        // Goes through send_paste_chord, so it is counted and refused in the same way. A refused
        // chord throws here and leaves `last_chord` as it was.
        send_paste_chord();
        platform_.last_chord = chord;
    }

  private:
    FakePlatform& platform_;
};

std::unique_ptr<HotkeyConnection> FakePlatform::open_hotkey_connection() {
    // Each call makes a new object, but all of them work on this platform's shared state.
    return std::make_unique<FakeHotkeyConnection>(*this);
}

std::unique_ptr<KeyStateReader> FakePlatform::open_key_state_reader() {
    return std::make_unique<FakeKeyStateReader>(*this);
}

std::unique_ptr<InputSynthesizer> FakePlatform::open_input_synthesizer() {
    return std::make_unique<FakeInputSynthesizer>(*this);
}

ForegroundWindowInfo FakePlatform::foreground_window() noexcept {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so a concurrent set_foreground cannot leave it half
    // changed.
    return foreground_;
}

void FakePlatform::set_foreground(ForegroundWindowInfo info) {
    std::lock_guard lock(mutex_);
    foreground_ = std::move(info);
}

void FakePlatform::set_key_down(unsigned vk, bool down) {
    std::lock_guard lock(mutex_);
    if (down) {
        keys_down_.insert(vk);
    } else {
        keys_down_.erase(vk);
    }
}

bool FakePlatform::press_hotkey(unsigned modifier_flags, unsigned vk) {
    std::lock_guard lock(mutex_);
    for (const auto& r : registrations_) {
        // The first matching registration wins, and its id is queued rather than the key
        // combination. With no match nothing is queued and the result is false.
        if ((r.flags & ~kModNorepeat) == (modifier_flags & ~kModNorepeat) && r.vk == vk) {
            pending_presses_.push_back(r.id);
            return true;
        }
    }
    return false;
}

void FakePlatform::set_taken(unsigned modifier_flags, unsigned vk) {
    std::lock_guard lock(mutex_);
    // Stored without the no-repeat bit because register_hotkey looks combinations up in that form.
    taken_.insert({modifier_flags & ~kModNorepeat, vk});
}

std::vector<FakePlatform::Registration> FakePlatform::registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
}

}  // namespace tavaro::platform
