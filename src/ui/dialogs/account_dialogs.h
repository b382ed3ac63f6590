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
    void _show_reauth_dialog();
    // The dialog's sign-in, on the UI thread: the request blocks it.
    void _do_signin();
    QDialog* reauth_dialog() const { return _reauth; }

    void _show_update_dialog(const nlohmann::json& metadata);
    void _show_release_notes_dialog(const std::string& latest_version,
                                    const std::vector<std::string>& notes);

  private:
    QWidget* _owner;
    account::Account& _account;
    std::string _website_url;
    UrlOpener _open_url;
    QPointer<QDialog> _reauth;
};

}  // namespace tavaro::dialogs
