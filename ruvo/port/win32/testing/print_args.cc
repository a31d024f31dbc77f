// Child program for the process tests: describes how it was started. The first argument is the
// file to write; the report appears there at once, complete (written aside, then renamed), as
// NUL-terminated "key=value" items in UTF-8: pid, cwd, one arg per argument (the program name and
// the report file included), one env per environment entry, and "end" last.
#include <windows.h>

#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<size_t>(size - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

void Add(std::string& report, const std::string& key, const std::string& value) {
  report.append(key).append("=").append(value).push_back('\0');
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::string report;
  Add(report, "pid", std::to_string(::GetCurrentProcessId()));
  wchar_t cwd[32768];
  Add(report, "cwd", ::GetCurrentDirectoryW(32768, cwd) != 0 ? Utf8(cwd) : "");
  for (int i = 0; i < argc; ++i) Add(report, "arg", Utf8(argv[i]));
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      // Entries of the drives' current folders ("=C:=C:\\") are the system's own.
      if (entry[0] != L'=') Add(report, "env", Utf8(entry));
    }
    ::FreeEnvironmentStringsW(block);
  }
  Add(report, "end", "");  // the reader knows the report whole by it

  const std::wstring part = std::wstring(argv[1]) + L".part";
  const HANDLE out = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 1;
  DWORD wrote = 0;
  const bool written = ::WriteFile(out, report.data(), static_cast<DWORD>(report.size()), &wrote,
                                   nullptr) &&
                       wrote == report.size();
  if (!::CloseHandle(out) || !written) return 1;
  return ::MoveFileExW(part.c_str(), argv[1], MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
