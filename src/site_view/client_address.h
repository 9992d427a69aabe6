#pragma once
#include <string>

// Who sent a request, for the sign-in limits and the log. Behind a reverse proxy every
// request comes from the proxy; when view.conf names it as trusted_proxy, the client is
// the last entry of X-Forwarded-For, the one that proxy added (earlier entries come from
// the client and prove nothing).

// Whether peer is the trusted proxy (an IPv4 address also matches its ::ffff: form).
bool is_trusted_proxy(const std::string& peer, const std::string& trusted_proxy);
// The client's address: from the trusted proxy, the last entry of forwarded_for (every
// X-Forwarded-For header's value, joined with commas) when it is an address; else the peer.
std::string client_address(const std::string& peer, const std::string& trusted_proxy,
                           const std::string& forwarded_for);
// Whether text is an IPv4 or IPv6 address in numbers.
bool is_ip_address(const std::string& text);
