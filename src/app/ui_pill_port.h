#pragma once

#include <QPointer>
#include <QString>
#include <functional>

#include "pipeline/pill_port.h"

namespace tavaro {
class SettingsStore;
class UiDispatcher;
}  // namespace tavaro
namespace tavaro::pill {
class Pill;
}

namespace tavaro {

// What the pill says for each notice.
QString notice_text(pipeline::Notice notice);

// What the pill says when a dictation finds no session, in words that fit
// the case: nothing was ever stored (or the user signed out), a session
// that lapsed, or the local account whose server does not answer.
QString signed_out_notice_text(const SettingsStore& settings, bool local_account_in_use);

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

    // Replaces the text of the signed_out notice; asked on the UI thread.
    void set_signed_out_text(std::function<QString()> text) { signed_out_text_ = std::move(text); }

  private:
    UiDispatcher& dispatcher_;
    const QPointer<pill::Pill> pill_;
    std::function<QString()> signed_out_text_;
};

}  // namespace tavaro
