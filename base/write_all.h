// Writing a whole buffer to a descriptor, whatever the system hands back in between.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillfen {

// Writes all `size` bytes of `data` to `fd`: a write cut short carries on where it
// stopped, one broken by a signal (EINTR) is tried again. False with `error` set to the
// errno when the system refuses; a write that makes no progress and gives no reason
// counts as EIO, so this never loops without end.
bool WriteAll(int fd, const unsigned char* data, std::size_t size, int& error);

// The same, with the reason left in errno on failure.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace quillfen
