// The CAN node services the closed-loop axis services need, as a seam: the
// CAN layer (or a test) installs them; until then each answers
// ERR_NOT_IMPLEMENTED. Each SDO service answers 0 or `fail_code` (the
// caller's failure code) when the transfer fails.
#pragma once

#include <cstdint>

namespace quem::motion {

struct CanAxisSeam {
  // Reads `size` bytes of object index/sub of a node into *value.
  int (*sdo_read)(int node, std::uint16_t index, std::uint8_t sub, int size, std::int32_t *value,
                  int fail_code) = nullptr;
  // Writes `size` bytes of value to object index/sub of a node.
  int (*sdo_write)(int node, std::uint16_t index, std::uint8_t sub, int size, std::int32_t value,
                   int fail_code) = nullptr;
  // Asks the distance-measuring node whether a home is required.
  int (*home_required)(int *required) = nullptr;
};

// Installs the services (empty members answer ERR_NOT_IMPLEMENTED); an empty
// seam puts the defaults back.
void set_can_axis_seam(const CanAxisSeam &seam);
// The installed services, every member callable.
CanAxisSeam can_axis_seam();

}  // namespace quem::motion
