// Child processes on Win32: CreateProcessW with the command line as it is, inheriting no handle.
// The priority classes are passed on; start suspended is CREATE_SUSPENDED (ResumeThread on the
// thread handle continues the child) and hidden is CREATE_NO_WINDOW. The handles are the caller's
// to close; the child does not depend on them.
//
// The running program's arguments come from GetCommandLineW, whose patterns are expanded here:
// cmd.exe hands a program "*.csv" as typed, and Windows programs expand it themselves.
#include "ruvo/port/process.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "ruvo/port/file_name.h"
#include "ruvo/port/path.h"
#include "ruvo/port/win32/wide.h"

namespace Ruvo::port {
namespace {

constexpr uint32_t kPriorityClasses = kIdlePriorityClass | kBelowNormalPriorityClass |
                                      NORMAL_PRIORITY_CLASS | ABOVE_NORMAL_PRIORITY_CLASS |
                                      HIGH_PRIORITY_CLASS;

// An argument that names files by a pattern: * or ? in its last component. "/?" asks for help.
bool IsPattern(std::u16string_view argument) {
  if (argument == u"/?") return false;
  const size_t last = argument.find_last_of(kPathDirEnds);
  const std::u16string_view name =
      last == std::u16string_view::npos ? argument : argument.substr(last + 1);
  return name.find_first_of(u"*?") != std::u16string_view::npos;
}

// Appends the names that pattern matches, after its folder part, in the order of
// CompareFileNames; nothing when none matches or the folder cannot be listed.
void AppendMatches(const std::u16string& pattern, std::vector<std::u16string>& texts) {
  std::wstring wide;
  if (!win32::ToWide(pattern, wide)) return;
  const size_t last = pattern.find_last_of(kPathDirEnds);
  const std::u16string folder = last == std::u16string::npos ? u"" : pattern.substr(0, last + 1);
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::u16string> names;
  do {
    const std::u16string name = win32::FromWide(found.cFileName, wcslen(found.cFileName));
    if (name != u"." && name != u"..") names.push_back(name);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  // The system lists names in the file system's order (NTFS: sorted, others: as stored).
  std::sort(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
    const int order = CompareFileNames(a, b);
    return order != 0 ? order < 0 : a < b;
  });
  for (const std::u16string& name : names) texts.push_back(folder + name);
}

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
  // The system folder's rundll32 by its full path: by name alone, CreateProcessW would run a
  // rundll32.exe lying in the program's folder or the current one (an unpacked archive's, say).
  wchar_t system[MAX_PATH];
  const UINT size = ::GetSystemDirectoryW(system, MAX_PATH);
  if (size == 0 || size >= MAX_PATH) return {};
  std::u16string command = u"\"";
  command.append(win32::FromWide(system, size)).append(u"\\rundll32.exe\" ");
  command.append(u"SHELL32.DLL,ShellExec_RunDLL \"").append(absolute_path).append(u"\"");
  return command;
}

std::vector<std::u16string> ExpandArguments(const std::vector<CommandLineArgument>& arguments) {
  std::vector<std::u16string> texts;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const CommandLineArgument& argument = arguments[i];
    const size_t matched = texts.size();
    // The program's name is never a pattern.
    if (i != 0 && !argument.quoted && IsPattern(argument.text)) AppendMatches(argument.text, texts);
    if (texts.size() == matched) texts.push_back(argument.text);
  }
  return texts;
}

std::vector<std::u16string> ProgramArguments(int, char**) {
  return ExpandArguments(SplitCommandLineArguments(
      reinterpret_cast<const char16_t*>(::GetCommandLineW())));
}

}  // namespace Ruvo::port
