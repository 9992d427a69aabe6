#pragma once
#include <string>

// Whether a failed sign-in's connect error says the site could not be reached or took no
// connection (refused, timed out, full, starting, a missing database, a server that did not
// ask for the password), rather than that it refused the role or its password. The typed
// role is taken out of the text first, so a name cannot pass for an outage. A text not
// known as an outage (one in another language, say) counts as a refusal, so guesses stay
// limited.
bool is_outage(const std::string& connect_error, const std::string& role);
