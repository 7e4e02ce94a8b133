// A resolver for tests of the auto-finalize pass: the economics of every intent worked out
// from fixed shares and windows, as the host application's resolver does from the parameters.
#pragma once

#include "x/storage/keeper/core/ports/economics_keeper.h"
#include "x/storage/keeper/upload/finalize/auto_finalize_pass.h"
#include "x/storage/keeper/upload/finalize/finalize_economics_for_intent.h"

namespace zelk::storage::keeper::testing {

inline AutoFinalizeResolver TermsResolver(FinalizePolicyTerms terms = {1'000, 500, 250, 86'400,
                                                                       946'080'000}) {
  return [terms](chain::Context&, const Hash&, const Intent& intent) {
    return FinalizeEconomicsForIntent(terms.foundation_share_bps, terms.validator_share_bps,
                                      terms.retrieval_share_bps, terms.release_epoch_seconds,
                                      terms.permanent_window_seconds, intent);
  };
}

}  // namespace zelk::storage::keeper::testing
