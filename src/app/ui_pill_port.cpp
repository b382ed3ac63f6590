/*
 * Turns pipeline outcomes into what the pill shows. Each port method wraps one pill call in a
 * closure and hands it to the dispatcher, so the caller gets no result back. Notices take their
 * wording from a fixed table, except signed_out, which a callback can word at display time.
 */
#include "app/ui_pill_port.h"

#include "core/settings_store.h"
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
    // Reached only by a value that matches no case; the result is then a null QString.
    return {};
}

QString signed_out_notice_text(const SettingsStore& settings, bool local_account_in_use) {
    if (local_account_in_use) {
        return QStringLiteral("Local server not answering");
    }
    // Both tokens must be empty to count as never signed in: an empty access token beside a stored
    // refresh token still gives the signed_out wording.
    if (settings.get(settings::kAccessToken).empty() &&
        settings.get(settings::kRefreshToken).empty()) {
        return QStringLiteral("Sign in to dictate");
    }
    return notice_text(pipeline::Notice::signed_out);
}

UiPillPort::UiPillPort(UiDispatcher& dispatcher, pill::Pill& pill)
    : dispatcher_(dispatcher), pill_(&pill) {}

// The closure copies the QPointer instead of capturing this, so once queued it no longer needs the
// port.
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
    // Tested on the calling thread, so the callback must be set before other threads can send
    // notices. Without one, signed_out falls through to the fixed text.
    if (notice == pipeline::Notice::signed_out && signed_out_text_) {
        // The session's state is read on the UI thread, where it is written.
        dispatcher_.post([this, pill = pill_] {
            // This closure does use the port, through signed_out_text_, so the port must still
            // exist when it runs.
            if (pill) {
                pill->show_notice(signed_out_text_());
            }
        });
        return;
    }
    dispatcher_.post([pill = pill_, text = notice_text(notice)] {
        if (pill) {
            pill->show_notice(text);
        }
    });
}

}  // namespace tavaro
