// Test tool: stands in for the desktop's opener (rundll32) beside a program under test, so that
// nothing is really opened. It appends its whole command line, in UTF-8 and followed by a NUL
// byte, to the file that OPENER_LOG names; calls that run at once take turns on the file.
#include <windows.h>

#include <string>

int wmain() {
  wchar_t log[32768];
  if (::GetEnvironmentVariableW(L"OPENER_LOG", log, 32768) == 0) return 2;
  const wchar_t* line = ::GetCommandLineW();
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string record(static_cast<size_t>(size), '\0');  // the terminator ends the record
  ::WideCharToMultiByte(CP_UTF8, 0, line, -1, record.data(), size, nullptr, nullptr);
  for (int attempt = 0; attempt < 500; ++attempt) {
    const HANDLE file = ::CreateFileW(log, FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      ::Sleep(10);  // another call holds the file
      continue;
    }
    DWORD wrote = 0;
    const bool written = ::WriteFile(file, record.data(), static_cast<DWORD>(record.size()),
                                     &wrote, nullptr) && wrote == record.size();
    ::CloseHandle(file);
    return written ? 0 : 1;
  }
  return 1;
}
