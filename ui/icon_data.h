// The program's icon, embedded by the build from ui/icon/quillfen-*.png (see
// ui/icon/embed-icons.cmake).
#pragma once

#include <cstddef>

namespace quillfen {

// The PNG files, one for each size the desktop asks for.
extern const unsigned char kIconPng16[];
extern const std::size_t kIconPng16Size;
extern const unsigned char kIconPng32[];
extern const std::size_t kIconPng32Size;
extern const unsigned char kIconPng48[];
extern const std::size_t kIconPng48Size;

}  // namespace quillfen
