// The CAN transfers of the closed-loop axis services: one object (sub-index
// 0) of an amplifier node, 2 or 4 bytes, failing with ERR_CAN_SDO_CLM_ERROR
// when the node refuses (the CAN wrapper's code when the bridge fails); the
// message names `op`.
#pragma once

#include <cstdint>

namespace quem::motion {

int sdo_read(const char *op, int node, std::uint16_t index, int size, std::int32_t *value);
int sdo_write(const char *op, int node, std::uint16_t index, int size, std::int32_t value);
// *required = the distance-measuring node's home-required flag.
int home_required(int *required);

}  // namespace quem::motion
