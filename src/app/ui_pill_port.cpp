#include "app/ui_pill_port.h"

#include "core/ui_dispatcher.h"
#include "ui/pill/pill.h"

namespace tavaro {

UiPillPort::UiPillPort(UiDispatcher& dispatcher, pill::Pill& pill)
    : _dispatcher(dispatcher), _pill(&pill) {}

void UiPillPort::set_ready() {
    _dispatcher.post([pill = _pill] {
        if (pill) {
            pill->_return_to_ready();
        }
    });
}

void UiPillPort::flash_error() {
    _dispatcher.post([pill = _pill] {
        if (pill) {
            pill->_flash_error();
        }
    });
}

void UiPillPort::flash_rate_limit() {
    _dispatcher.post([pill = _pill] {
        if (pill) {
            pill->flash_rate_limit();
        }
    });
}

}  // namespace tavaro
