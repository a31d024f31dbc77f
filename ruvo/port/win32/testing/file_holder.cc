// Child program for the tests of files that another program holds open. Opens a file as such a
// program would and keeps it open until told to let go:
//   ruvo_port_file_holder read|write|keep FILE MARKER
// "read" opens it as a spreadsheet program opens the sheet it shows (read access, shared with
// readers alone), "write" as a program that writes it (write access, shared with nobody), "keep"
// as one that lets others read and write it but not remove or rename it. Once it
// holds the file it makes the file MARKER; it lets go and ends when MARKER is gone, or after a
// minute, so that it never outlives a test that failed. Exit status 2 for a usage error, 3 when the
// file cannot be opened, 4 when the marker cannot be made.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const std::wstring mode = argv[1];
  DWORD access, share;
  if (mode == L"read") {
    access = GENERIC_READ;
    share = FILE_SHARE_READ;
  } else if (mode == L"write") {
    access = GENERIC_WRITE;
    share = 0;
  } else if (mode == L"keep") {
    access = GENERIC_READ;
    share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  } else {
    return 2;
  }
  const HANDLE file =
      ::CreateFileW(argv[2], access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  const HANDLE marker =
      ::CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 4;
  ::CloseHandle(marker);
  for (int waited = 0; waited < 60000; waited += 10) {
    if (::GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES) break;
    ::Sleep(10);
  }
  ::CloseHandle(file);
  return 0;
}
