#include "app/ui_pill_port.h"

#include "core/ui_dispatcher.h"
#include "ui/pill/pill.h"

namespace tavaro {

QString notice_text(pipeline::Notice notice) {
    switch (notice) {
        case pipeline::Notice::speech_saved:
            return QStringLiteral("Saved \u2014 retry from History");
        case pipeline::Notice::speech_failed:
            return QStringLiteral("Speech service failed");
        case pipeline::Notice::translate_unavailable:
            return QStringLiteral("Translate needs a speech service");
        case pipeline::Notice::nothing_heard:
            return QStringLiteral("Didn't catch that");
        case pipeline::Notice::paste_failed:
            return QStringLiteral("Copied \u2014 press Ctrl+V");
        case pipeline::Notice::signed_out:
            return QStringLiteral("Signed out \u2014 sign in again");
        case pipeline::Notice::too_long_to_paste:
            return QStringLiteral("Too long \u2014 see History");
    }
    return {};
}

UiPillPort::UiPillPort(UiDispatcher& dispatcher, pill::Pill& pill)
    : dispatcher_(dispatcher), pill_(&pill) {}

void UiPillPort::set_ready() {
    dispatcher_.post([pill = pill_] {
        if (pill) {
            pill->return_to_ready();
        }
    });
}

void UiPillPort::flash_error() {
    dispatcher_.post([pill = pill_] {
        if (pill) {
            pill->flash_error();
        }
    });
}

void UiPillPort::flash_rate_limit() {
    dispatcher_.post([pill = pill_] {
        if (pill) {
            pill->flash_rate_limit();
        }
    });
}

void UiPillPort::show_notice(pipeline::Notice notice) {
    dispatcher_.post([pill = pill_, text = notice_text(notice)] {
        if (pill) {
            pill->show_notice(text);
        }
    });
}

}  // namespace tavaro
