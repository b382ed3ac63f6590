#pragma once

#include <string>

namespace tavaro::account {

class Account;

// The domain of the accounts the app makes for itself on its local server:
// reserved, so no one's real address can ever look like one.
inline constexpr char kLocalAccountDomain[] = "@this-computer.invalid";

// Whether `email` names an account the app made for itself.
bool is_local_account_email(const std::string& email);

// Whether the stored session is the app's own local account.
bool local_account_in_use(const Account& account);

// "Use Tavaro on this computer": moves the account back to the configured
// (local) server and signs in with the local account, creating it there first when none is stored
// or the server does not know it (a new data folder). The generated address and password are stored
// like the tokens. Blocking; run it on a worker. Throws AuthRequestError (auth_errors.h), whose
// text is for the user.
void sign_in_with_local_account(Account& account);

}  // namespace tavaro::account
