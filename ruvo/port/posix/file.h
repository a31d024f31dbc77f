// What the POSIX backend keeps in a file's permission record: the permission bits, the owning user
// and the owning group. For the backend's own sources and tests.
#pragma once

#include <cstdint>

#include "ruvo/port/file.h"

namespace Ruvo::port::posix {

struct ModeAndOwner {
  uint32_t mode = 0;  // the permission bits, 07777
  uint32_t owner = 0;
  uint32_t group = 0;
};

inline ModeAndOwner ModeAndOwnerOf(const FilePermissions& permissions) {
  return {permissions.values[0], permissions.values[1], permissions.values[2]};
}

inline FilePermissions MakePermissions(uint32_t mode, uint32_t owner, uint32_t group) {
  return {{mode, owner, group}};
}

}  // namespace Ruvo::port::posix
