// The small value rules of the mining settings that the start, the clean-up start and the
// data-folder inspection share: listen addresses, libp2p multiaddresses, http(s) URLs, wallet
// addresses, stakes and the endpoint a miner announces. None of them fails: each answers
// false, the empty text or "0". White space is Unicode white space throughout.
#pragma once

#include <string>
#include <string_view>

namespace zelk::desktop::mining {

// 1 to 5 ASCII digits (no range check: "99999" passes).
bool IsPortDigits(std::string_view text);

// A listen address of one of the forms ":<port>", "[<hex, ':' or '.'>]:<port>" or
// "<letters, digits, '-' and '.'>:<port>". The text is taken as it is (not trimmed).
bool IsListenAddress(std::string_view text);

// True when `text` holds "/<protocol>/" followed by 1 to 5 digits and then the end or "/".
bool MultiaddrComponentOk(std::string_view text, std::string_view protocol);

// Trimmed, starts with one of /ip4/ /ip6/ /dns/ /dns4/ /dns6/ /tcp/ /udp/ /p2p/, and has a
// usable tcp or udp port.
bool IsMultiaddr(std::string_view text);

// Blank, or an http or https URL with a host, as the page judges the mining settings' URLs:
// trimmed as String.prototype.trim trims, "http://" or "https://" in any letter case, ASCII
// only, read by the WHATWG URL parser (encoding/web_url.h).
bool IsHttpUrl(std::string_view text);

// Trimmed and lower-cased "0x" and 40 hex digits, or "".
std::string NormalizeMinerAddress(std::string_view text);

// A stake in whole tokens with up to 18 decimals ("1.5") as a decimal count of wei
// ("1500000000000000000"); "" gives "0". Relies on the format the validation enforces.
std::string ParseStakeAmount(std::string_view text);

// The endpoint a miner listening on `listen` announces by default: "http://[::1]:9090" for
// "[::1]:9090", "http://localhost:9090" for ":9090" (also for ""), "http://h:p" for "h:p".
std::string AnnounceUrlFromListen(std::string_view listen);

// The configured endpoint when it is set and differs from the default of the configured
// listen address; otherwise the default of the listen address actually used, so that a
// default endpoint follows a port change.
std::string EndpointOrDerived(std::string_view endpoint, std::string_view configured_listen,
                              std::string_view used_listen);

}  // namespace zelk::desktop::mining
