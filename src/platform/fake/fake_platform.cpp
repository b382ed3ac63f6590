#include "platform/fake/fake_platform.h"

#include <algorithm>
#include <thread>

namespace tavaro::platform {
namespace {

constexpr unsigned _mod_norepeat = 0x4000;
constexpr char _fake_prefix[] = "FAKE:";

}  // namespace

std::string FakeTokenProtector::protect(std::string_view clear) {
    if (fail_protect) {
        throw std::runtime_error("fake protection refused");
    }
    return _fake_prefix + std::string(clear.rbegin(), clear.rend());
}

std::optional<std::string> FakeTokenProtector::unprotect(std::string_view stored) noexcept {
    const std::string_view prefix(_fake_prefix);
    if (stored.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    stored.remove_prefix(prefix.size());
    return std::string(stored.rbegin(), stored.rend());
}

class FakeHotkeyConnection final : public HotkeyConnection {
  public:
    explicit FakeHotkeyConnection(FakePlatform& platform) : _platform(platform) {}

    bool register_hotkey(int id, unsigned modifier_flags, unsigned vk) override {
        std::lock_guard lock(_platform._mutex);
        const unsigned flags = modifier_flags & ~_mod_norepeat;
        if (_platform._taken.count({flags, vk}) != 0) {
            return false;
        }
        _platform._registrations.push_back({id, modifier_flags, vk});
        return true;
    }

    void unregister_hotkey(int id) override {
        std::lock_guard lock(_platform._mutex);
        auto& regs = _platform._registrations;
        regs.erase(std::remove_if(regs.begin(), regs.end(),
                                  [id](const FakePlatform::Registration& r) { return r.id == id; }),
                   regs.end());
    }

    std::optional<int> wait_for_hotkey(std::chrono::milliseconds timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            {
                std::lock_guard lock(_platform._mutex);
                if (!_platform._pending_presses.empty()) {
                    const int id = _platform._pending_presses.front();
                    _platform._pending_presses.erase(_platform._pending_presses.begin());
                    return id;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

  private:
    FakePlatform& _platform;
};

class FakeKeyStateReader final : public KeyStateReader {
  public:
    explicit FakeKeyStateReader(FakePlatform& platform) : _platform(platform) {}
    bool is_key_down(unsigned vk) override {
        std::lock_guard lock(_platform._mutex);
        return _platform._keys_down.count(vk) != 0;
    }

  private:
    FakePlatform& _platform;
};

class FakeInputSynthesizer final : public InputSynthesizer {
  public:
    explicit FakeInputSynthesizer(FakePlatform& platform) : _platform(platform) {}
    bool any_modifier_down() override {
        std::lock_guard lock(_platform._mutex);
        for (unsigned vk : {16u, 17u, 18u, 91u, 92u, 160u, 161u, 162u, 163u, 164u, 165u}) {
            if (_platform._keys_down.count(vk) != 0) {
                return true;
            }
        }
        return false;
    }
    void send_paste_chord() override {
        if (_platform.fail_paste) {
            throw std::runtime_error("fake paste refused");
        }
        _platform.paste_chords++;
    }

  private:
    FakePlatform& _platform;
};

std::unique_ptr<HotkeyConnection> FakePlatform::open_hotkey_connection() {
    return std::make_unique<FakeHotkeyConnection>(*this);
}

std::unique_ptr<KeyStateReader> FakePlatform::open_key_state_reader() {
    return std::make_unique<FakeKeyStateReader>(*this);
}

std::unique_ptr<InputSynthesizer> FakePlatform::open_input_synthesizer() {
    return std::make_unique<FakeInputSynthesizer>(*this);
}

ForegroundWindowInfo FakePlatform::foreground_window() noexcept {
    std::lock_guard lock(_mutex);
    return _foreground;
}

void FakePlatform::set_foreground(ForegroundWindowInfo info) {
    std::lock_guard lock(_mutex);
    _foreground = std::move(info);
}

void FakePlatform::set_key_down(unsigned vk, bool down) {
    std::lock_guard lock(_mutex);
    if (down) {
        _keys_down.insert(vk);
    } else {
        _keys_down.erase(vk);
    }
}

bool FakePlatform::press_hotkey(unsigned modifier_flags, unsigned vk) {
    std::lock_guard lock(_mutex);
    for (const auto& r : _registrations) {
        if ((r.flags & ~_mod_norepeat) == (modifier_flags & ~_mod_norepeat) && r.vk == vk) {
            _pending_presses.push_back(r.id);
            return true;
        }
    }
    return false;
}

void FakePlatform::set_taken(unsigned modifier_flags, unsigned vk) {
    std::lock_guard lock(_mutex);
    _taken.insert({modifier_flags & ~_mod_norepeat, vk});
}

std::vector<FakePlatform::Registration> FakePlatform::registrations() const {
    std::lock_guard lock(_mutex);
    return _registrations;
}

}  // namespace tavaro::platform
