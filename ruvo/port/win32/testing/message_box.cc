// Test tool for the window under Wine: reads a message box as a person would and answers it.
// Wine's dialogs are not on the accessibility bus, so the box is found by its caption among the
// top-level windows and read through its controls.
//   ruvo_port_message_box CAPTION [--press]
// Prints the box's text (its static controls' texts, one per line) in UTF-8 and, with --press,
// clicks its first button and prints that button's label on a line of its own. Exits 1 when no
// visible window has the caption.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(window, text.data(),
                                                   static_cast<int>(text.size()))));
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

struct Search {
  const wchar_t* caption;
  HWND found = nullptr;
};

BOOL CALLBACK FindBox(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  if (::IsWindowVisible(window) && TextOf(window) == search->caption) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

struct Controls {
  std::vector<std::wstring> texts;
  HWND first_button = nullptr;
};

BOOL CALLBACK CollectControl(HWND control, LPARAM param) {
  auto* controls = reinterpret_cast<Controls*>(param);
  const std::wstring kind = ClassOf(control);
  if (kind == L"Static") {
    const std::wstring text = TextOf(control);
    if (!text.empty()) controls->texts.push_back(text);
  } else if (kind == L"Button" && controls->first_button == nullptr) {
    controls->first_button = control;
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  Search search{argv[1]};
  ::EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return 1;
  Controls controls;
  ::EnumChildWindows(search.found, CollectControl, reinterpret_cast<LPARAM>(&controls));
  std::string out;
  for (const std::wstring& text : controls.texts) out += Utf8(text) + "\n";
  if (argc > 2 && std::wstring(argv[2]) == L"--press" && controls.first_button != nullptr) {
    out += Utf8(TextOf(controls.first_button)) + "\n";
    // BM_CLICK through the box's own thread, as a click would come.
    ::PostMessageW(controls.first_button, BM_CLICK, 0, 0);
  }
  _setmode(_fileno(stdout), _O_BINARY);  // the text's own line ends, unchanged
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
