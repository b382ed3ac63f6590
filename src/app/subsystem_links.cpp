#include "app/subsystem_links.h"

#include <QColor>

namespace tavaro {

void PillRecordingView::set_recording_look() {
    _pill.set_status("recording");
    _pill.update_pill_size("record");
}

void PillRecordingView::set_thinking_look() {
    _pill.set_status("thinking");
    _pill._start_watchdog();
    _pill.update_pill_size("base");
}

void PillRecordingView::show_no_mic() {
    _pill.show_status_text(QStringLiteral("No Mic"), QColor(QStringLiteral("#ff5555")));
}

void PillRecordingView::clear_no_mic() {
    _pill.show_status_text(QString(), QColor(QStringLiteral("#707070")));
}

}  // namespace tavaro
