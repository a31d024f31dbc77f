// The conversion helpers the rest of the library calls: system text to UTF-16 (the fatal-error
// handler's messages) and UTF-16 to UTF-8 (the settings registry). Each converts with the calling
// thread's engine for the purpose (TTextConv::ThreadSysConv, ThreadUTF8Conv) and never throws: if
// the engine fails, the text is widened by sign extension or narrowed to the low byte of each unit
// instead. AppendSysToWide appends that after whatever the engine had appended; the UTF-8 results
// hold the narrowed text alone.
#pragma once

#include <cstdint>

#include "ruvo/core/buffer.h"
#include "ruvo/textconv/text_conv.h"

namespace Ruvo {

// Appends the system text in, converted, to out.
void AppendSysToWide(wbuffer& out, const buffer& in) noexcept;
// The UTF-8 form of in.
buffer WideToUTF8(const wbuffer& in) noexcept;
// Replaces out by the UTF-8 form of in.
void AssignWideToUTF8(buffer& out, const wbuffer& in) noexcept;

namespace IMPL {
// The mask of TextConvKind bits that an ignore list names (see TTextConv::GetIgnoredEngines).
int32_t ParseIgnoreList(const buffer& list);
// The number of threads whose engines the facade holds now: each thread that has asked for an
// engine and not yet released them. A thread releases them when it ends, however it was started.
int32_t ThreadConvsInUse();
}  // namespace IMPL

}  // namespace Ruvo
