#pragma once

#include "audio/audio_session.h"
#include "audio/recording_view.h"
#include "hotkey/recording_control.h"
#include "ui/pill/pill.h"

namespace tavaro {

// The recording session shows itself on the pill through this.
class PillRecordingView final : public audio::RecordingView {
  public:
    explicit PillRecordingView(pill::Pill& pill) : pill_(pill) {}

    void set_recording_look() override;
    void set_thinking_look() override;
    void show_no_mic() override;
    void clear_no_mic() override;

  private:
    pill::Pill& pill_;
};

// The hotkey listener starts and stops recordings through this.
class SessionRecordingControl final : public hotkey::RecordingControl {
  public:
    explicit SessionRecordingControl(audio::AudioSession& session) : session_(session) {}

    bool is_recording() const override { return session_.is_recording(); }
    double start_time() const override { return session_.start_time(); }
    void start_recording() override { session_.start_recording(); }
    void stop_recording() override { session_.stop_recording(); }

  private:
    audio::AudioSession& session_;
};

}  // namespace tavaro
