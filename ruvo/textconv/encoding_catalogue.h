// The encoding catalogue: the library's fixed dictionary between encoding names and the Windows
// code pages that stand for them (170 names), reached through TTextConv::EncToCP and
// TTextConv::CPToEnc (text_conv.h). The engines that convert by code page and those that convert
// by name both go through it.
//
// The catalogue is a map ordered by name without regard to ASCII letter case, built from the rows
// below on first use under the library initialisation lock, complete before any thread sees it,
// read without a lock afterwards, and destroyed at process exit. A build that fails (no memory)
// installs nothing and passes the failure on; the next use builds again.
#pragma once

#include <cstdint>
#include <span>

namespace Ruvo::IMPL {

// One row of the catalogue, in the order in which the rows are inserted. Several names share a
// code page, and some code pages stand in for encodings that Windows lacks.
struct EncodingRow {
  const char* name;
  int32_t code_page;
  const char* description;   // script or region, " - ", family
  uint8_t right_to_left;     // 1 for the Arabic and Hebrew encodings
};

std::span<const EncodingRow> EncodingRows();

}  // namespace Ruvo::IMPL
