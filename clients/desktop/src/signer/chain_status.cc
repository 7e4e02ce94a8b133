/*
 * Asks a gateway which network it serves and accepts the answer only for a known one. FetchChainId
 * sends the request and hands the body to ChainIdOfStatus, which parses and checks it. The URL
 * must already be normalised, since "/status" is appended to it as it stands.
 */
#include "clients/desktop/src/signer/chain_status.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "clients/desktop/src/signer/signer_errors.h"
#include "config/network_constants.h"
#include "platform/core/json_reader.h"
#include "platform/core/strconv.h"
#include "platform/http/cancel_token.h"
#include "platform/http/status_text.h"

namespace zelk::desktop::signer {
namespace {

constexpr size_t kMaxStatusBody = 1 << 20;
constexpr auto kStatusTimeout = std::chrono::seconds(10);

core::Error NotJsonError() { return core::Error::New("reply is not JSON"); }

}  // namespace

std::string NormaliseChainUrl(std::string_view chain_url) {
  std::string_view url = core::TrimSpace(chain_url);
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

core::Result<std::string> ChainIdOfStatus(std::string_view body) {
  core::Result<nlohmann::json> read = core::ReadSortedJson(body);
  if (!read) return core::Fail(NotJsonError());
  const nlohmann::json& doc = *read;
  std::string id;
  if (doc.is_object()) {
    auto it = doc.find("chain_id");
    // A "chain_id" of the wrong type still hides "chainId": {"chain_id": 5, "chainId": "x"} leaves
    // id empty and ends in MissingChainIdError.
    if (it == doc.end()) it = doc.find("chainId");
    if (it != doc.end() && it->is_string()) id = it->get<std::string>();
  }
  id = std::string(core::TrimSpace(id));
  if (id.empty()) return core::Fail(MissingChainIdError());
  // An EVMChainID of zero marks an id that belongs to no known network.
  if (config::ForChainID(id).EVMChainID == 0) return core::Fail(UnknownChainIdError());
  return id;
}

core::Result<std::string> FetchChainId(http::Client& client, std::string_view normalised_url) {
  http::Request request;
  request.url = std::string(normalised_url) + "/status";
  request.max_body_bytes = kMaxStatusBody;
  auto reply = client.Do(request, http::CancelToken().WithTimeout(kStatusTimeout));
  if (!reply) return core::Fail(reply.error());
  const std::string where = "GET \"" + request.url + "\": ";
  if (reply->status >= 400 && reply->status <= 599) {
    return core::Fail(where + std::to_string(reply->status) + " " +
                      std::string(http::StatusText(reply->status)));
  }
  auto id = ChainIdOfStatus(reply->body);
  // Only an error without a kind, such as the JSON one, gains the request prefix; the missing and
  // unknown chain id errors pass unchanged and keep their kind.
  if (!id && id.error().Kind() == nullptr) return core::Fail(where + id.error().Text());
  return id;
}

}  // namespace zelk::desktop::signer
