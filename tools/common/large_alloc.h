// The allocator the tools (phasexport, phaseview) give the library for their
// large blocks: a block of 4 MiB or more is aligned to 2 MiB and advised as
// transparent huge pages, so that reading a 64 MiB phase map costs a few
// dozen page faults instead of sixteen thousand (on a virtual machine each
// fault is expensive). The blocks are ordinary C runtime blocks: free and
// realloc take them.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>

namespace quem_tools {

inline void *large_malloc(std::size_t size) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (size < 2 * kHugePage || size > static_cast<std::size_t>(-1) - kHugePage)
    return std::malloc(size);
  std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  void *block = std::aligned_alloc(kHugePage, rounded);
  if (block != nullptr) (void)madvise(block, rounded, MADV_HUGEPAGE);
  return block;
}

}  // namespace quem_tools
