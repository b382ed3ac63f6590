#pragma once

#include <QPointer>
#include <QString>

#include "pipeline/pill_port.h"

namespace tavaro {
class UiDispatcher;
}
namespace tavaro::pill {
class Pill;
}

namespace tavaro {

// What the pill says for each notice.
QString notice_text(pipeline::Notice notice);

// The pipeline's view of the pill: every call is posted to the UI thread,
// where it is dropped if the pill is gone by then.
class UiPillPort final : public pipeline::PillPort {
  public:
    // Create on the UI thread; both must outlive every call.
    UiPillPort(UiDispatcher& dispatcher, pill::Pill& pill);
    UiPillPort(const UiPillPort&) = delete;
    UiPillPort& operator=(const UiPillPort&) = delete;

    void set_ready() override;
    void flash_error() override;
    void flash_rate_limit() override;
    void show_notice(pipeline::Notice notice) override;

  private:
    UiDispatcher& dispatcher_;
    const QPointer<pill::Pill> pill_;
};

}  // namespace tavaro
