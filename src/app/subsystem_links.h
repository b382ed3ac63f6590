#pragma once

#include "audio/audio_session.h"
#include "audio/recording_view.h"
#include "hotkey/recording_control.h"
#include "ui/pill/pill.h"

namespace tavaro {

// The recording session shows itself on the pill through this.
class PillRecordingView final : public audio::RecordingView {
  public:
    explicit PillRecordingView(pill::Pill& pill) : _pill(pill) {}

    void set_recording_look() override;
    void set_thinking_look() override;
    void show_no_mic() override;
    void clear_no_mic() override;

  private:
    pill::Pill& _pill;
};

// The hotkey listener starts and stops recordings through this.
class SessionRecordingControl final : public hotkey::RecordingControl {
  public:
    explicit SessionRecordingControl(audio::AudioSession& session) : _session(session) {}

    bool is_recording() const override { return _session.is_recording(); }
    double start_time() const override { return _session.start_time(); }
    void start_recording() override { _session.start_recording(); }
    void stop_recording() override { _session.stop_recording(); }

  private:
    audio::AudioSession& _session;
};

}  // namespace tavaro
