#include "account/local_account.h"

#include <random>
#include <string_view>

#include "account/account.h"
#include "account/auth_errors.h"
#include "core/diagnostic_log.h"
#include "core/settings_store.h"

namespace tavaro::account {
namespace {

constexpr std::string_view kPasswordAlphabet =
    "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
// Servers keep addresses in lower case; the stored one must match theirs.
constexpr std::string_view kAddressAlphabet = "abcdefghijkmnopqrstuvwxyz23456789";

// random_device is the system's generator on every target we build for
// (getrandom on Linux, rand_s with mingw-w64's libstdc++).
std::string random_text(std::string_view alphabet, std::size_t length) {
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(alphabet[pick(source)]);
    }
    return out;
}

bool has_access_token(const nlohmann::json& data) {
    const auto it = data.is_object() ? data.find("access_token") : data.end();
    return data.is_object() && it != data.end() && it->is_string() &&
           !it->get_ref<const std::string&>().empty();
}

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The session, and the address when the server's answer names none.
void save_local_session(Account& account, const nlohmann::json& data, const std::string& email) {
    account.save_auth(data);
    SettingsStore& settings = account.settings();
    if (settings.get(settings::kUserEmail).empty()) {
        settings.set(settings::kUserEmail, email);
        settings.save_settings();
    }
}

}  // namespace

bool is_local_account_email(const std::string& email) {
    const std::string_view domain(kLocalAccountDomain);
    return email.size() > domain.size() &&
           std::string_view(email).substr(email.size() - domain.size()) == domain;
}

bool local_account_in_use(const Account& account) {
    const SettingsStore& settings = account.settings();
    const std::string email = settings.get(settings::kUserEmail);
    return !email.empty() &&
           ascii_lower(email) == ascii_lower(settings.get(settings::kLocalAccountEmail)) &&
           account.is_signed_in();
}

void sign_in_with_local_account(Account& account) {
    SettingsStore& settings = account.settings();
    // Back from a server the user had chosen: the app's own one again.
    account.use_server(account.config().proxy_server);
    if (!settings.get(settings::kServerAddress).empty()) {
        settings.set(settings::kServerAddress, "");
        settings.save_settings();
    }
    std::string email = settings.get(settings::kLocalAccountEmail);
    std::string password = settings.get(settings::kLocalAccountPassword);
    if (!email.empty() && !password.empty()) {
        try {
            save_local_session(account, account.sign_in_with_password(email, password), email);
            return;
        } catch (const AuthRequestError& e) {
            // A server with a new data folder knows no one: made again below.
            log(std::string("Local account sign-in failed, creating it again: ") + e.what());
        }
    } else {
        email = "local-" + random_text(kAddressAlphabet, 12) + kLocalAccountDomain;
        password = random_text(kPasswordAlphabet, 32);
        settings.set(settings::kLocalAccountEmail, email);
        settings.set(settings::kLocalAccountPassword, password);
        settings.save_settings();
    }
    nlohmann::json data = account.sign_up_with_password(email, password);
    if (!has_access_token(data)) {
        // A server that asks for confirmation still lets a confirmed
        // account in; for one that does not, this says why.
        data = account.sign_in_with_password(email, password);
    }
    save_local_session(account, data, email);
}

}  // namespace tavaro::account
