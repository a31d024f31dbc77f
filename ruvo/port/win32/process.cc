// Child processes on Win32: CreateProcessW with the command line as it is, inheriting no handle.
// The priority classes are passed on; start suspended is CREATE_SUSPENDED (ResumeThread on the
// thread handle continues the child) and hidden is CREATE_NO_WINDOW. The handles are the caller's
// to close; the child does not depend on them.
#include "ruvo/port/process.h"

#include <windows.h>

#include "ruvo/port/win32/wide.h"

namespace Ruvo::port {
namespace {

constexpr uint32_t kPriorityClasses = kIdlePriorityClass | kBelowNormalPriorityClass |
                                      NORMAL_PRIORITY_CLASS | ABOVE_NORMAL_PRIORITY_CLASS |
                                      HIGH_PRIORITY_CLASS;

}  // namespace

StartedProcess StartProcess(std::u16string_view command_line,
                            std::u16string_view current_directory,
                            const std::vector<std::u16string>& environment, uint32_t extra_flags,
                            bool start_suspended, bool hidden) {
  StartedProcess started;
  std::wstring line, dir, block;
  if (!win32::ToWide(command_line, line) || !win32::ToWide(current_directory, dir)) {
    started.error = kErrorInvalidParameter;
    return started;
  }
  const std::vector<std::u16string> arguments = SplitCommandLine(command_line);
  if (arguments.empty() || arguments[0].empty()) {
    started.error = kErrorNotFound;
    return started;
  }
  for (const std::u16string& entry : environment) {
    std::wstring wide;
    if (!win32::ToWide(entry, wide)) {
      started.error = kErrorInvalidParameter;
      return started;
    }
    block += wide;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (extra_flags != kNoExtraCreationFlags) flags |= extra_flags & kPriorityClasses;
  if (start_suspended) flags |= CREATE_SUSPENDED;
  if (hidden) flags |= CREATE_NO_WINDOW;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags,
                        environment.empty() ? nullptr : block.data(),
                        dir.empty() ? nullptr : dir.c_str(), &startup, &child)) {
    const uint32_t error = win32::LastError();
    // A current directory that is not one is missing as far as the caller is concerned.
    started.error = error == ERROR_DIRECTORY ? kErrorNotFound : error;
    return started;
  }
  started.process_id = child.dwProcessId;
  started.handles.process = reinterpret_cast<uintptr_t>(child.hProcess);
  started.handles.thread = reinterpret_cast<uintptr_t>(child.hThread);
  return started;
}

uint32_t CloseProcessHandles(const ProcessHandles& handles) {
  uint32_t error = 0;
  for (const uintptr_t handle : {handles.thread, handles.process}) {
    if (handle != 0 && !::CloseHandle(reinterpret_cast<HANDLE>(handle)) && error == 0) {
      error = ::GetLastError();
    }
  }
  return error;
}

uint32_t RunningProgramPath(std::u16string& path) {
  std::wstring result(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size =
        ::GetModuleFileNameW(nullptr, result.data(), static_cast<DWORD>(result.size()));
    if (size == 0) return ::GetLastError();
    if (size < result.size()) {
      path = win32::FromWide(result.data(), size);
      return 0;
    }
    result.resize(result.size() * 2);
  }
}

std::u16string DesktopOpenCommand(std::u16string_view absolute_path) {
  std::u16string command = u"rundll32 SHELL32.DLL,ShellExec_RunDLL \"";
  command.append(absolute_path).append(u"\"");
  return command;
}

}  // namespace Ruvo::port
