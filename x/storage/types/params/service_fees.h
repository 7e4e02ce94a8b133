// The 13 per-operation service fees of the storage module: their field order and names, the
// default fees and the zero test.
#pragma once

#include <array>
#include <string_view>

#include "proto/zelk/storage/storage.zpb.h"

namespace zelk::storage {

struct ServiceFeeField {
  std::string_view name;  // the schema name, as the fee messages quote it
  proto::BigIntField ServiceFees::*member;
};

// The fees in field order.
inline constexpr std::array<ServiceFeeField, 13> kServiceFeeFields = {{
    {"transfer", &ServiceFees::Transfer},
    {"create_intent", &ServiceFees::CreateIntent},
    {"batch_commit", &ServiceFees::BatchCommit},
    {"finalize", &ServiceFees::Finalize},
    {"renew", &ServiceFees::Renew},
    {"terminate", &ServiceFees::Terminate},
    {"settle", &ServiceFees::Settle},
    {"permanent_fund", &ServiceFees::PermanentFund},
    {"miner_register", &ServiceFees::MinerRegister},
    {"miner_adjust", &ServiceFees::MinerAdjust},
    {"miner_deregister", &ServiceFees::MinerDeregister},
    {"collection_create", &ServiceFees::CollectionCreate},
    {"append_record", &ServiceFees::AppendRecord},
}};

// The default fees, each a truncating division of one OST: transfer, create_intent, settle,
// collection_create and append_record 10^18/100; batch_commit 10^18/500; finalize
// (10^18/1000)×3; renew, terminate, permanent_fund, miner_adjust and miner_deregister 10^18/50;
// miner_register 10^18/10. Every fee is present.
ServiceFees DefaultServiceFees();

// True when each of the 13 fees is absent or zero; a positive or negative fee makes it false.
bool IsZero(const ServiceFees& fees);

}  // namespace zelk::storage
