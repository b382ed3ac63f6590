#include "app/subsystem_links.h"

#include <QColor>

namespace tavaro {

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

}  // namespace tavaro
