#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QRadioButton;

namespace tavaro {
class SettingsStore;
}

namespace tavaro::settings_ui {

// An input device as the picker offers it.
struct MicrophoneChoice {
    std::string name;
    std::string host_api;
};

// What the microphone and language settings need from the application. UI
// thread only.
struct MicrophoneHooks {
    // The input devices present now, listed anew at each call. [none]
    std::function<std::vector<MicrophoneChoice>()> list_microphones;
    // The device or the way the microphone opens changed; the new values
    // are already saved. [nothing]
    std::function<void()> microphone_settings_changed;
};

// The settings window's "Microphone" and "Languages" sections: the device
// picker, how the microphone opens, and the languages the user speaks. Each
// change is saved at once.
class MicrophoneSection final : public QWidget {
    Q_OBJECT

  public:
    MicrophoneSection(SettingsStore& settings, const MicrophoneHooks& hooks,
                      QWidget* parent = nullptr);
    MicrophoneSection(const MicrophoneSection&) = delete;
    MicrophoneSection& operator=(const MicrophoneSection&) = delete;

    // The chosen languages in words, first choice first.
    static QString languages_summary(const std::vector<std::string>& codes);

  private:
    void choose_microphone(int index);
    void choose_mode(bool on_demand);
    void toggle_language(const std::string& code, bool chosen);
    void save();

    SettingsStore& settings_;
    MicrophoneHooks hooks_;
    std::vector<MicrophoneChoice> devices_;
    QComboBox* picker_ = nullptr;
    QRadioButton* ready_ = nullptr;
    QRadioButton* on_demand_ = nullptr;
    QListWidget* languages_ = nullptr;
    QLabel* summary_ = nullptr;
};

}  // namespace tavaro::settings_ui
