#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class QWidget;

namespace tavaro::account {
class Account;
}

namespace tavaro::dialogs {

// The account's windows: re-authentication, update notice and release
// notes. UI thread only; every window is owned by `owner` (the pill).
class AccountDialogs final : public QObject {
    Q_OBJECT

  public:
    // Opens an address in the default web browser; false when it could not.
    using UrlOpener = std::function<bool(const std::string&)>;

    AccountDialogs(QWidget* owner, account::Account& account, std::string website_url,
                   UrlOpener open_url = {});
    AccountDialogs(const AccountDialogs&) = delete;
    AccountDialogs& operator=(const AccountDialogs&) = delete;

    // Raises the open dialog, or opens one: there is never more than one.
    void show_reauth_dialog();
    // The dialog's sign-in, on the UI thread: the request blocks it.
    void do_signin();
    QDialog* reauth_dialog() const { return reauth_; }

    void show_update_dialog(const nlohmann::json& metadata);
    void show_release_notes_dialog(const std::string& latest_version,
                                   const std::vector<std::string>& notes);

  private:
    QWidget* owner_;
    account::Account& account_;
    std::string website_url_;
    UrlOpener open_url_;
    QPointer<QDialog> reauth_;
};

}  // namespace tavaro::dialogs
