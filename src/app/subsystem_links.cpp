/*
 * Shows the recording session's states on the pill and keeps microphone texts from covering a
 * dictation. Status changes reach on_status through a Qt signal; while the pill is not ready,
 * set_microphone_missing and show_microphone_notice only store what they were given, and on_status
 * brings it up at the next ready. A missing microphone takes precedence over a notice.
 */
#include "app/subsystem_links.h"

#include <QColor>
#include <QTimer>

namespace tavaro {

PillRecordingView::PillRecordingView(pill::Pill& pill) : pill_(pill) {
    status_connection_ = QObject::connect(&pill_, &pill::Pill::status_changed, &pill_,
                                          [this](pill::PillStatus status) { on_status(status); });
}

// The lambda captures this while the connection's context is the pill, which may live longer, so
// the connection has to be cut by hand.
PillRecordingView::~PillRecordingView() {
    QObject::disconnect(status_connection_);
}

void PillRecordingView::set_recording_look() {
    pill_.set_status(pill::PillStatus::recording);
    pill_.update_pill_size(pill::PillSize::record);
}

void PillRecordingView::set_thinking_look() {
    pill_.set_status(pill::PillStatus::thinking);
    pill_.start_watchdog();
    pill_.update_pill_size(pill::PillSize::base);
}

void PillRecordingView::show_no_mic() {
    pill_.show_status_text(QStringLiteral("No Mic"), pill::kRecordingBorder);
}

void PillRecordingView::clear_no_mic() {
    pill_.show_status_text(QString(), pill::kLabelIdle);
}

namespace {
// The notice colour: a warning, not an error.
constexpr QColor kNoticeText = QColor(0xff, 0xb8, 0x4d);
constexpr int kNoticeMs = 2500;
}  // namespace

void PillRecordingView::on_status(pill::PillStatus status) {
    status_ = status;
    ++status_changes_;
    if (status != pill::PillStatus::ready) {
        return;
    }
    if (missing_) {
        show_no_mic();
    } else if (!pending_notice_.isEmpty()) {
        // Null means no new text: show the one already pending.
        show_microphone_notice(nullptr);
    }
}

void PillRecordingView::set_microphone_missing(bool missing) {
    missing_ = missing;
    if (status_ != pill::PillStatus::ready) {
        return;  // the look of a dictation wins; on_status catches up
    }
    if (missing) {
        show_no_mic();
    } else {
        clear_no_mic();
    }
}

void PillRecordingView::show_microphone_notice(const char* text) {
    if (text != nullptr) {
        pending_notice_ = QString::fromUtf8(text);
    }
    if (status_ != pill::PillStatus::ready || missing_) {
        return;  // shown when the pill is ready again
    }
    pill_.show_status_text(pending_notice_, kNoticeText);
    pending_notice_.clear();
    // If the notice appears at count 4 and a dictation makes it 5, the timer finds 5 and leaves
    // the label alone, as it then belongs to something newer.
    const int shown_at = status_changes_;
    QTimer::singleShot(kNoticeMs, &pill_, [this, shown_at] {
        if (status_changes_ == shown_at && !missing_) {
            clear_no_mic();
        }
    });
}

}  // namespace tavaro
