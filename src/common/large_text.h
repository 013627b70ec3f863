#pragma once
// Room for a whole document in one buffer.
#include <cstddef>
#include <string>

namespace vostrel {

// Reserves room for about `size` bytes in `text`. A large buffer (sizes.h says
// from what size) is backed by huge pages where the system allows it: filling
// it then faults a few hundred times rather than once per 4 KiB, which on a
// virtual machine is most of the time a large text takes to read or put
// together.
void reserve_large_text(std::string& text, std::size_t size);

}  // namespace vostrel
