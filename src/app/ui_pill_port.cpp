#include "app/ui_pill_port.h"

#include "core/ui_dispatcher.h"
#include "ui/pill/pill.h"

namespace tavaro {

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

}  // namespace tavaro
