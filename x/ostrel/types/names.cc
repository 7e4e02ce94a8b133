/*
 * Maps a storage intent's access reason byte to its text.
 */
#include "x/ostrel/types/names.h"

namespace zelk::ostrel {

std::string_view AccessReasonName(uint8_t reason) {
  switch (reason) {
    case 1:
      return "governance_freeze";
    case 2:
      return "governance_block";
    case 3:
      return "governance_delete";
    case 4:
      return "upload_expired";
    case 5:
      return "billing_expired";
    case 6:
      return "owner_deleted";
    // Reason 0 and unnamed reasons share the empty text, so the result alone cannot tell them
    // apart.
    default:
      return "";
  }
}

}  // namespace zelk::ostrel
