// Whether a storage parameter set may be used. A refusal is one plain error (no identity, no
// cause) whose text names the first failing rule; callers put their own context in front.
#pragma once

#include <string_view>

#include "platform/core/error.h"
#include "proto/zelk/storage/storage.zpb.h"

namespace zelk::storage {

// Checks the three task windows of `p` as given (none may be negative), then a normalised copy
// of `p` against every range and consistency rule, in a fixed order; gives the first failure.
// `p` itself is never changed.
core::Status Validate(const Params& p);

// The retrieval sample counts of a normalised set: retrieval_min_samples and
// retrieval_min_samples_for_penalty against P = retrieval_probes_per_miner_epoch ×
// retrieval_judge_interval_epochs (formed in 64 bits), and against each other.
core::Status ValidateRetrievalSampleGates(const Params& p);

// The 13 service fees of a normalised set, in field order: the first negative one gives
// "service_fees.<name> must not be negative"; zero fees pass.
core::Status ValidateServiceFees(const Params& p);

// True for the gateway key text: an optional lower-case "0x", then an even number of
// hexadecimal digits of either case that decode to 33 or 65 bytes.
bool IsGatewayPubkeyText(std::string_view text);

}  // namespace zelk::storage
