/*
 * Turns faults, exhausted memory, std::terminate and unexpected exceptions into a log report and
 * then ends the process. A static initialiser installs the handlers. Each path has the report
 * begun through port::BeginFatalReport, composes its text, logs it and flushes inside a try block,
 * and leaves through FatalExit(false). All but UnexpectedExceptionHandler add the call stack.
 */
#include "ruvo/core/fatal_handlers.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>

#include "ruvo/core/exceptions.h"
#include "ruvo/log/log.h"
#include "ruvo/port/call_stack.h"
#include "ruvo/port/fatal_signal.h"
#include "ruvo/port/thread.h"
#include "ruvo/textconv/text_conv_facade.h"

namespace Ruvo {
namespace {

constexpr const char16_t* kChannel = u"util.errhnd";
// The code under which the Visual C++ run time raises C++ exceptions. OnTerminate reuses it, so an
// uncaught exception gets its description from the same table as a fault.
constexpr uint32_t kCppExceptionCode = 0xE06D7363;

// Constant-initialised, so it already holds 0 when the initialiser of g_installed counts in it.
std::atomic<int32_t> g_install_count{0};

// The installation below must run before main even when nothing else of this unit is used.
const bool g_installed = (InstallFatalHandlers(), true);

struct SehDescription {
  uint32_t code;
  const char16_t* text;
};

// Each code stands here once, so the order of the rows does not matter to the search in SehText.
constexpr SehDescription kSehDescriptions[] = {
    {0x80000001, u"Access violation on a guard page"},
    {0x80000002,
     u"The thread tried to read or write data that is misaligned on hardware that does not "
     u"provide alignment. For example, 16-bit values must be aligned on 2-byte boundaries; "
     u"32-bit values on 4-byte boundaries, and so on"},
    {0x80000003, u"A breakpoint was encountered"},
    {0x80000004,
     u"A trace trap or other single-instruction mechanism signaled that one instruction has "
     u"been executed"},
    {0xC0000005,
     u"The thread tried to read from or write to a virtual address for which it does not have "
     u"the appropriate access {r(0)/w(1); acc. addr}"},
    {0xC0000006,
     u"The thread tried to access a page that was not present, and the system was unable to "
     u"load the page. For example, this exception might occur if a network connection is lost "
     u"while running a program over the network"},
    {0xC0000008, u"Invalid Handle"},
    {0xC000001D, u"The thread tried to execute an invalid instruction"},
    {0xC0000025,
     u"The thread tried to continue execution after a noncontinuable exception occurred"},
    {0xC0000026,
     u"An exception handler returned an invalid disposition to the exception dispatcher. "
     u"Programmers using a high-level language such as C should never encounter this "
     u"exception"},
    {0xC000008C,
     u"The thread tried to access an array element that is out of bounds and the underlying "
     u"hardware supports bounds checking"},
    {0xC000008D,
     u"One of the operands in a floating-point operation is denormal. A denormal value is one "
     u"that is too small to represent as a standard floating-point value"},
    {0xC000008E,
     u"The thread tried to divide a floating-point value by a floating-point divisor of zero"},
    {0xC000008F,
     u"The result of a floating-point operation cannot be represented exactly as a decimal "
     u"fraction"},
    {0xC0000090, u"This exception represents any floating-point exception not included in this list"},
    {0xC0000091,
     u"The exponent of a floating-point operation is greater than the magnitude allowed by the "
     u"corresponding type"},
    {0xC0000092,
     u"The stack overflowed or underflowed as the result of a floating-point operation"},
    {0xC0000093,
     u"The exponent of a floating-point operation is less than the magnitude allowed by the "
     u"corresponding type"},
    {0xC0000094, u"The thread tried to divide an integer value by an integer divisor of zero"},
    {0xC0000095,
     u"The result of an integer operation caused a carry out of the most significant bit of the "
     u"result"},
    {0xC0000096,
     u"The thread tried to execute an instruction whose operation is not allowed in the current "
     u"machine mode"},
    {0xC00000FD, u"The thread used up its stack"},
    {kCppExceptionCode, u"Visual C++ Exception"},
};

// Never returns null: a code outside the table gets the fallback text, and DescribeSehException
// prints the number beside it, so nothing is lost. The result points to a string literal and needs
// no release.
const char16_t* SehText(uint32_t code) {
  for (const SehDescription& d : kSehDescriptions) {
    if (d.code == code) return d.text;
  }
  return u"Unknown Exception";
}

// Upper-case hexadecimal digits of an address, as wide as a pointer of this platform.
void AppendPointer(buffer& text, const void* address) {
  const auto value = reinterpret_cast<uintptr_t>(address);
  // Starts at the highest four bits and keeps leading zeros. With 8-byte pointers shift runs 60,
  // 56, down to 0, so the address 0x1A2B becomes 0000000000001A2B.
  for (int shift = int{sizeof(uintptr_t)} * 8 - 4; shift >= 0; shift -= 4) {
    text.push_back("0123456789ABCDEF"[(value >> shift) & 0xF]);
  }
}

// With a source file known, a line reads "  file (line): function"; without one it reads "
// address (module): (filename not available): function". An empty name is replaced by a note in
// brackets, so the line keeps its shape.
void AppendFrameLine(buffer& text, const port::StackFrame& frame) {
  const char* function =
      frame.function.empty() ? "(function-name not available)" : frame.function.c_str();
  text.append("  ");
  if (!frame.file.empty()) {
    text.append(frame.file.c_str());
    text.append(" (");
    text.append_number(static_cast<int32_t>(frame.line));
    text.append("): ");
  } else {
    AppendPointer(text, frame.address);
    text.append(" (");
    text.append(frame.module.empty() ? "(module-name not available)" : frame.module.c_str());
    text.append("): (filename not available): ");
  }
  text.append(function);
  text.push_back('\n');
}

// Appends "@ call stack:" and the stack from context to a report, without a final line feed.
void AppendCallStack(wbuffer& text, const void* context) {
  // The text is also empty when walking the stack failed; the report then goes out without the
  // heading.
  const buffer stack = GetCallStackText(context);
  if (stack.empty()) return;
  text.append(u"\n@ call stack:\n");
  AppendSysToWide(text, stack);
  if (!text.empty() && text[text.length() - 1] == u'\n') text.erase(text.length() - 1);
}

// Writes the report of a fault or an escaped exception, once the report has begun
// (port::BeginFatalReport; the fault handler is called so).
[[noreturn]] void ReportSehException(const port::ExceptionRecord& record, const void* context) {
  // Composing or logging may itself throw, for instance when memory runs out. The exception is
  // swallowed so that control still reaches FatalExit.
  try {
    wbuffer text = DescribeSehException(record);
    AppendCallStack(text, context);
    LogFormat(kChannel, u"unrecoverable underlaying error ocurred: %s", text.c_str());
    FlushLog();
  } catch (...) {
  }
  // No flush is asked for: it was done inside the try block, where an exception from it is caught.
  FatalExit(false);
}

// The report of the out-of-memory and terminate handlers: their text and the caller's stack.
[[noreturn]] void Report(const char16_t* message) {
  port::BeginFatalReport();
  try {
    wbuffer text(message);
    AppendCallStack(text, nullptr);
    LogText(kChannel, text);
    FlushLog();
  } catch (...) {
  }
  FatalExit(false);
}

// operator new tries again whenever its new handler returns; this one does not return, because
// Report ends the process.
void OnOutOfMemory() { Report(u"not enough memory, process aborted"); }

void OnTerminate() {
  // Null when std::terminate was reached without an exception in flight, for instance by
  // destroying a joinable std::thread. The plain text at the end serves that case.
  if (std::current_exception() != nullptr) {
    // Thrown and caught by nobody: the run time has not unwound, so the stack still shows the
    // throw. The address is where the run time called terminate.
    port::ExceptionRecord record;
    record.code = kCppExceptionCode;
    record.address = __builtin_return_address(0);
    // A fault arrives with the report already begun; on this path it has to be begun here, before
    // ReportSehException.
    port::BeginFatalReport();
    ReportSehException(record, nullptr);
  }
  Report(u"process has been terminated in an unexpected way");
}

}  // namespace

void InstallFatalHandlers() {
  // Only the call that finds 0 installs. Later or concurrent calls return at once and do not wait
  // until that installation is complete.
  if (g_install_count.fetch_add(1) != 0) return;
  // Comes first, so that a handler running right after its installation finds the call stack
  // support prepared.
  port::PrepareCallStack();
  port::InstallFatalExceptionHandler(ReportSehException);
  std::set_new_handler(OnOutOfMemory);
  std::set_terminate(OnTerminate);
}

void FatalExit(bool flush) {
  if (flush) FlushLog();
  port::ExitImmediately(255);
}

wbuffer DescribeSehException(const port::ExceptionRecord& record) {
  wbuffer text(SehText(record.code));
  text.append(u" (exp. number: 0x");
  text.append_number(record.code, 16);
  text.append(u").\n  pid            = ");
  text.append_number(port::CurrentProcessId());
  text.append(u"\n  tid            = ");
  text.append_number(port::CurrentThreadId());
  text.append_format(u"\n  exp. code addr = 0x%p", record.address);
  if (record.parameter_count != 0) {
    text.append(u"\n  parameters     = ");
    // Parameters 1 and 0x20 come out as "0x1; 0x20", which for an access violation means a write
    // to address 0x20.
    for (uint32_t i = 0; i < record.parameter_count; ++i) {
      if (i != 0) text.append(u"; ");
      text.append(u"0x");
      text.append_number(static_cast<uint64_t>(record.parameters[i]), 16);
    }
  }
  return text;
}

// Contains its own failures and reports them as an empty text, so a fatal report can go on without
// a stack. Frames without an address are left out.
buffer GetCallStackText(const void* context) {
  buffer text;
  try {
    text.reserve(129);
    for (const port::StackFrame& frame : port::CallStack(context)) {
      if (frame.address != nullptr) AppendFrameLine(text, frame);
    }
  } catch (...) {
    // Drops the lines gathered so far: the caller gets the complete text or none.
    text.clear();
  }
  return text;
}

// Must be called from inside a catch block. The bare throw raises the exception being handled once
// more, so that the handlers can sort it by type; with none being handled, it would call
// std::terminate instead.
void UnexpectedExceptionHandler() {
  port::BeginFatalReport();
  try {
    wbuffer what;
    // This inner try only fetches the text. An exception thrown by its handlers, such as a failed
    // allocation while widening, passes to the outer catch, and the process still ends.
    try {
      throw;
    } catch (const byExp& e) {
      // byExp is not derived from std::exception and therefore needs a handler of its own.
      what = e.Description();
    } catch (const std::exception& e) {
      append_widened(what, e.what());
    } catch (...) {
      what.assign(u"unknown system error");
    }
    LogFormat(kChannel, u"an unexpected exception has occured, process aborted\n@ %s",
              what.c_str());
    FlushLog();
  } catch (...) {
  }
  FatalExit(false);
}

}  // namespace Ruvo
