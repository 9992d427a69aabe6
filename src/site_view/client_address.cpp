#include "site_view/client_address.h"

#include <arpa/inet.h>

#include <array>
#include <optional>

namespace {

// The address as 16 bytes, IPv4 in its ::ffff: form; nothing when it is no address.
std::optional<std::array<unsigned char, 16>> address_bytes(const std::string& text) {
  std::array<unsigned char, 16> bytes{};
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    bytes[10] = bytes[11] = 0xff;
    const auto* from = reinterpret_cast<const unsigned char*>(&v4.s_addr);
    std::copy(from, from + 4, bytes.begin() + 12);
    return bytes;
  }
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) return bytes;
  return std::nullopt;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool is_ip_address(const std::string& text) { return address_bytes(text).has_value(); }

bool is_trusted_proxy(const std::string& peer, const std::string& trusted_proxy) {
  if (trusted_proxy.empty()) return false;
  const auto a = address_bytes(peer);
  return a && a == address_bytes(trusted_proxy);
}

std::string client_address(const std::string& peer, const std::string& trusted_proxy,
                           const std::string& forwarded_for) {
  if (!is_trusted_proxy(peer, trusted_proxy)) return peer;
  const auto comma = forwarded_for.rfind(',');
  const std::string last =
      trimmed(comma == std::string::npos ? forwarded_for : forwarded_for.substr(comma + 1));
  return is_ip_address(last) ? last : peer;
}
