#pragma once

#include "audio/audio_session.h"
#include "audio/recording_view.h"
#include "hotkey/recording_control.h"
#include "ui/pill/pill.h"

namespace tavaro {

// The recording session shows itself on the pill through this.
class PillRecordingView final : public audio::RecordingView {
  public:
    explicit PillRecordingView(pill::Pill& pill);
    ~PillRecordingView() override;
    PillRecordingView(const PillRecordingView&) = delete;
    PillRecordingView& operator=(const PillRecordingView&) = delete;

    void set_recording_look() override;
    void set_thinking_look() override;
    void show_no_mic() override;
    void clear_no_mic() override;
    void set_microphone_missing(bool missing) override;
    void show_microphone_notice(const char* text) override;

  private:
    // Puts back what the status label owes the microphone once the pill is
    // ready again: "No Mic" while none opens, else a notice still due.
    void on_status(pill::PillStatus status);

    pill::Pill& pill_;
    QMetaObject::Connection status_connection_;
    bool missing_ = false;
    QString pending_notice_;
    pill::PillStatus status_ = pill::PillStatus::ready;
    int status_changes_ = 0;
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
