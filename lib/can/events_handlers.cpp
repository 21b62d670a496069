// The handlers that fill the inbound queues: the bridge library's PDO and
// emergency handlers and the motion wrapper library's pass-through pair.
// Each holds its queue's lock for one append only.
#include <cstddef>
#include <cstring>

#include "can/bridge.h"
#include "can/events.h"
#include "core/boundary.h"
#include "quem/canevents.h"
#include "quem/errors.h"

using quem::can::LockId;
using quem::can::QueueLock;

namespace {

void queue_pdo(const can_pdo_record &pdo) {
  QueueLock lock(LockId::pdo_queue);
  quem::can::push_pdo_locked(pdo);
}

void queue_emcy(const can_emcy_record &emcy) {
  QueueLock lock(LockId::emcy_queue);
  quem::can::push_emcy_locked(emcy);
}

}  // namespace

extern "C" void ReceivePdoHandler(uint32_t count, uint32_t overrun) try {
  if (overrun != 0) u_print("ReceivePdo overrun.\n");
  const auto &bridge = quem::can::bridge_api();
  for (uint32_t i = 0; i < count; ++i) {
    can_pdo_record pdo{};
    const canErr err = bridge.GetPDO(&pdo);
    if (err != 1) {
      u_print("ReceivePdoHandler canErr = %d\n", static_cast<int>(err));
      continue;
    }
    queue_pdo(pdo);
  }
} QUEM_CATCH_VOID

extern "C" void ReceiveEmcyHandler(uint32_t a, uint32_t b, const uint8_t *block12, uint8_t e) try {
  can_emcy_record emcy{};
  emcy.valueA = a;
  emcy.valueB = b;
  // The block is C (little-endian), D, the five data bytes and the two
  // unused bytes: the record's bytes 8 to 19 in order.
  if (block12 != nullptr)
    std::memcpy(reinterpret_cast<unsigned char *>(&emcy) + offsetof(can_emcy_record, valueC), block12,
                offsetof(can_emcy_record, valueE) - offsetof(can_emcy_record, valueC));
  emcy.valueE = e;
  queue_emcy(emcy);
} QUEM_CATCH_VOID

extern "C" void mc_vtx_pdo_passthrough(uint32_t cobId, uint32_t word2, const uint8_t *data8) try {
  can_pdo_record pdo{};
  pdo.cobId = cobId;
  pdo.word2 = word2;  // word 1 has no source on this path
  if (data8 != nullptr) std::memcpy(pdo.data, data8, sizeof pdo.data);
  queue_pdo(pdo);
} QUEM_CATCH_VOID

extern "C" void mc_vtx_emcy_passthrough(uint32_t a, uint32_t b, uint32_t c, uint8_t d,
                                        const uint8_t *data5, uint8_t e) try {
  can_emcy_record emcy{};
  emcy.valueA = a;
  emcy.valueB = b;
  emcy.valueC = c;
  emcy.valueD = d;
  if (data5 != nullptr) std::memcpy(emcy.data, data5, sizeof emcy.data);
  emcy.valueE = e;
  queue_emcy(emcy);
} QUEM_CATCH_VOID
