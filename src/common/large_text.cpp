/*
 * Grows a string's capacity and asks the kernel to back a large buffer's aligned interior with
 * huge pages.
 */
#include "common/large_text.h"

#include <cstdint>

#include <sys/mman.h>

#include "common/sizes.h"

namespace vostrel {

void reserve_large_text(std::string& text, std::size_t size) {
  if (size <= text.capacity()) return;
  text.reserve(size);
  constexpr std::size_t kHuge = sizes::kHugePage;
  if (text.capacity() < sizes::kMinHugePageText) return;
  const auto start = reinterpret_cast<std::uintptr_t>(text.data());
  // The start rounds up and the end rounds down to 2 MiB boundaries, so only whole huge pages
  // inside the buffer are advised. A failed madvise is ignored.
  const auto from = (start + kHuge - 1) & ~(kHuge - 1);
  const auto to = (start + text.capacity()) & ~(kHuge - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace vostrel
