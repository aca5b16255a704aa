// wizard_driver: drives the native wizard of another process as a person
// would, and looks at it. The arguments are steps, done in order; the first
// that fails ends the program with 1 and a line "FAIL: ..." on stderr.
//
//   wait TEXT           waits (up to 60 s) for the wizard's page with this heading,
//                       or with a visible control whose words hold TEXT
//   click TEXT          clicks the visible, enabled button with these words
//                       (its mnemonic's & and the arrows "< " and " >" aside);
//                       also the entries of the list and the answers of a question
//   checked TEXT 0|1    the entry with these words is cleared (0) or checked (1)
//   type TEXT           puts TEXT into the page's field
//   key NAME            a key to the wizard's focused control: return, escape,
//                       tab, space, down, up, or alt+LETTER
//   shot FILE.bmp       a picture of the wizard's window
//   check               no control's text is cut off: each visible control's
//                       text, measured in its font, fits its rectangle, and
//                       each control lies inside the window
//   list                prints the controls: class, id, rectangle, text
//   save PATH           answers the wizard's save dialog with PATH
//   pick                answers the wizard's folder picker with OK
//   close               closes the wizard's window as its frame's close box does
//   gone                waits (up to 60 s) for the wizard's window to close
//   sleep MS
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/native_wizard.h"
#include "platform/win32/utf16.h"

using vt::win32::kWizardWindowClass;
using vt::win32::Narrow;
using vt::win32::Widen;

namespace {

HWND g_wizard = nullptr;

[[noreturn]] void Fail(const std::string& text) {
  std::fprintf(stderr, "FAIL: %s\n", text.c_str());
  std::exit(1);
}

std::wstring TextOf(HWND control) {
  // WM_GETTEXT reaches the other process's controls, as GetWindowText would
  // not for every class.
  wchar_t buffer[8192] = {};
  DWORD_PTR ignored = 0;
  ::SendMessageTimeoutW(control, WM_GETTEXT, 8192, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 5000,
                        &ignored);
  return buffer;
}

std::wstring ClassOf(HWND control) {
  wchar_t name[64] = {};
  ::GetClassNameW(control, name, 64);
  return name;
}

// A button's words as a person reads them.
std::wstring Words(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&') {
      if (i + 1 < text.size() && text[i + 1] == L'&') {
        out += L'&';
        ++i;
      }
      continue;
    }
    out += text[i];
  }
  if (out.rfind(L"< ", 0) == 0) out = out.substr(2);
  if (out.size() > 2 && out.compare(out.size() - 2, 2, L" >") == 0) out.resize(out.size() - 2);
  return out;
}

void Collect(HWND parent, std::vector<HWND>& out) {
  for (HWND child = ::GetWindow(parent, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    out.push_back(child);
    Collect(child, out);
  }
}

std::vector<HWND> Controls() {
  std::vector<HWND> out;
  Collect(g_wizard, out);
  return out;
}

HWND FindWizard() { return ::FindWindowW(kWizardWindowClass, nullptr); }

void NeedWizard() {
  if (!g_wizard || !::IsWindow(g_wizard)) g_wizard = FindWizard();
  if (!g_wizard) Fail("no wizard window");
}

std::wstring Heading() {
  HWND heading = ::GetDlgItem(g_wizard, vt::win32::kWizardHeadingId);
  return heading && ::IsWindowVisible(heading) ? TextOf(heading) : L"";
}

// Whether a visible control of the wizard has these words in its text.
bool Shows(const std::wstring& words) {
  for (HWND control : Controls()) {
    if (::IsWindowVisible(control) && Words(TextOf(control)).find(words) != std::wstring::npos) return true;
  }
  return false;
}

void Wait(const std::wstring& title) {
  std::wstring last;
  for (int i = 0; i < 600; ++i) {
    if (!g_wizard || !::IsWindow(g_wizard)) g_wizard = FindWizard();
    if (g_wizard) {
      last = Heading();
      if (last == title || Shows(title)) {
        ::Sleep(150);  // the page's layout and painting
        return;
      }
    }
    ::Sleep(100);
  }
  Fail("the page \"" + Narrow(title) + "\" did not come (the page shown: \"" + Narrow(last) + "\")");
}

bool IsButtonClass(HWND control) { return ::lstrcmpiW(ClassOf(control).c_str(), L"Button") == 0; }

HWND FindButton(const std::wstring& words) {
  for (HWND control : Controls()) {
    if (IsButtonClass(control) && ::IsWindowVisible(control) && Words(TextOf(control)) == words) return control;
  }
  return nullptr;
}

void Click(const std::wstring& words) {
  NeedWizard();
  HWND button = nullptr;
  for (int i = 0; i < 50 && !button; ++i) {
    button = FindButton(words);
    if (!button) ::Sleep(100);
  }
  if (!button) Fail("no button \"" + Narrow(words) + "\" on the page \"" + Narrow(Heading()) + "\"");
  if (!::IsWindowEnabled(button)) Fail("the button \"" + Narrow(words) + "\" is disabled");
  DWORD_PTR ignored = 0;
  ::SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
  ::Sleep(200);
}

void Checked(const std::wstring& words, bool expected) {
  NeedWizard();
  HWND button = FindButton(words);
  if (!button) Fail("no entry \"" + Narrow(words) + "\"");
  bool checked = ::SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
  if (checked != expected) {
    Fail("the entry \"" + Narrow(words) + "\" is " + (checked ? "checked" : "cleared"));
  }
}

void Type(const std::wstring& text) {
  NeedWizard();
  HWND field = ::GetDlgItem(g_wizard, vt::win32::kWizardFieldId);
  if (!field || !::IsWindowVisible(field)) Fail("the page has no field");
  ::SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  ::Sleep(200);
}

void Key(const std::string& name) {
  NeedWizard();
  DWORD thread = ::GetWindowThreadProcessId(g_wizard, nullptr);
  GUITHREADINFO info = {sizeof info};
  ::GetGUIThreadInfo(thread, &info);
  HWND target = info.hwndFocus ? info.hwndFocus : g_wizard;
  if (name.rfind("alt+", 0) == 0 && name.size() == 5) {
    WPARAM letter = static_cast<WPARAM>(std::toupper(static_cast<unsigned char>(name[4])));
    ::PostMessageW(target, WM_SYSKEYDOWN, letter, 0x20000001);
    ::PostMessageW(target, WM_SYSCHAR, static_cast<WPARAM>(std::tolower(static_cast<int>(letter))), 0x20000001);
    ::PostMessageW(target, WM_SYSKEYUP, letter, static_cast<LPARAM>(0xE0000001));
    ::Sleep(250);
    return;
  }
  struct Named {
    const char* name;
    WPARAM key;
    wchar_t character;
  };
  const Named keys[] = {{"return", VK_RETURN, L'\r'}, {"escape", VK_ESCAPE, 0x1b}, {"tab", VK_TAB, L'\t'},
                        {"space", VK_SPACE, L' '},    {"down", VK_DOWN, 0},        {"up", VK_UP, 0}};
  for (const Named& key : keys) {
    if (name != key.name) continue;
    ::PostMessageW(target, WM_KEYDOWN, key.key, 1);
    if (key.character) ::PostMessageW(target, WM_CHAR, key.character, 1);
    ::PostMessageW(target, WM_KEYUP, key.key, static_cast<LPARAM>(0xC0000001));
    ::Sleep(250);
    return;
  }
  Fail("unknown key " + name);
}

struct DialogSearch {
  DWORD process;
  HWND found;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<DialogSearch*>(data);
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  if (process == search->process && ::IsWindowVisible(window) && ClassOf(window) == L"#32770") {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// The common save dialog the wizard opened: its file name, then Save.
void Save(const std::wstring& path) {
  NeedWizard();
  DialogSearch search = {0, nullptr};
  ::GetWindowThreadProcessId(g_wizard, &search.process);
  for (int i = 0; i < 100 && !search.found; ++i) {
    ::EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
    if (!search.found) ::Sleep(100);
  }
  if (!search.found) Fail("no save dialog");
  // The file name: the combo box of the Explorer-style dialog (cmb13), else
  // the edit box of the old one (edt1).
  HWND name = ::GetDlgItem(search.found, 0x47c);
  if (!name) name = ::GetDlgItem(search.found, 0x480);
  if (!name) Fail("the save dialog has no file name box");
  ::SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  ::PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(search.found, IDOK)));
  for (int i = 0; i < 100 && ::IsWindow(search.found); ++i) ::Sleep(100);
  if (::IsWindow(search.found)) Fail("the save dialog stays open");
}

// The shell's folder picker the wizard opened: OK, taking the folder it
// shows chosen.
void Pick() {
  NeedWizard();
  DialogSearch search = {0, nullptr};
  ::GetWindowThreadProcessId(g_wizard, &search.process);
  for (int i = 0; i < 100 && !search.found; ++i) {
    ::EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
    if (!search.found) ::Sleep(100);
  }
  if (!search.found) Fail("no folder picker");
  ::Sleep(300);  // its tree is filled and the folder chosen
  ::PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(search.found, IDOK)));
  for (int i = 0; i < 100 && ::IsWindow(search.found); ++i) ::Sleep(100);
  if (::IsWindow(search.found)) Fail("the folder picker stays open");
  ::Sleep(200);
}

void Shot(const std::wstring& file) {
  NeedWizard();
  RECT rect;
  ::GetWindowRect(g_wizard, &rect);
  int width = rect.right - rect.left, height = rect.bottom - rect.top;
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as a .bmp keeps it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) Fail("no bitmap for the picture");
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  // The window as the screen shows it (nothing covers it: there is no other
  // window), else as it paints itself.
  if (!::BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY)) {
    ::PrintWindow(g_wizard, memory, 0);
  }
  ::GdiFlush();
  ::SelectObject(memory, old);
  DWORD stride = ((static_cast<DWORD>(width) * 3 + 3) / 4) * 4, size = stride * static_cast<DWORD>(height);
  BITMAPFILEHEADER header = {};
  header.bfType = 0x4d42;
  header.bfOffBits = sizeof header + sizeof info.bmiHeader;
  header.bfSize = header.bfOffBits + size;
  FILE* out = _wfopen(file.c_str(), L"wb");
  if (!out) Fail("cannot write " + Narrow(file));
  std::fwrite(&header, sizeof header, 1, out);
  std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out);
  std::fwrite(bits, 1, size, out);
  std::fclose(out);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
}

// What a control's text needs, in the font the wizard gave it.
SIZE Needed(HWND control, const std::wstring& text, int width, UINT flags) {
  UINT dpi = vt::win32::WindowDpi(g_wizard);
  auto role = static_cast<vt::win32::WizardFontRole>(::GetWindowLongPtrW(control, GWLP_USERDATA));
  LOGFONTW description = vt::win32::WizardFont(dpi, role);
  HFONT font = ::CreateFontIndirectW(&description);
  HDC dc = ::CreateCompatibleDC(nullptr);
  HGDIOBJ old = ::SelectObject(dc, font);
  RECT rect = {0, 0, width, 0};
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, DT_CALCRECT | DT_EXPANDTABS | flags);
  ::SelectObject(dc, old);
  ::DeleteDC(dc);
  ::DeleteObject(font);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

std::string Describe(HWND control) {
  RECT rect;
  ::GetWindowRect(control, &rect);
  ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  char place[96];
  std::snprintf(place, sizeof place, " %d (%ld,%ld %ldx%ld)", ::GetDlgCtrlID(control), rect.left, rect.top,
                rect.right - rect.left, rect.bottom - rect.top);
  return Narrow(ClassOf(control)) + place + " \"" + Narrow(TextOf(control)) + "\"";
}

int Check() {
  NeedWizard();
  int faults = 0;
  UINT dpi = vt::win32::WindowDpi(g_wizard);
  RECT window;
  ::GetClientRect(g_wizard, &window);
  for (HWND control : Controls()) {
    if (!::IsWindowVisible(control)) continue;
    HWND parent = ::GetParent(control);
    RECT client, inParent, parentClient;
    ::GetClientRect(control, &client);
    ::GetWindowRect(control, &inParent);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&inParent), 2);
    ::GetClientRect(parent, &parentClient);
    // Inside its parent: the window's controls wholly, the entries of the
    // scrolling list across (they scroll up and down).
    bool inList = parent != g_wizard;
    if (inParent.left < 0 || inParent.right > parentClient.right ||
        (!inList && (inParent.top < 0 || inParent.bottom > parentClient.bottom))) {
      std::fprintf(stderr, "FAIL: outside its window: %s\n", Describe(control).c_str());
      ++faults;
    }
    std::wstring cls = ClassOf(control), text = TextOf(control);
    if (text.empty()) continue;
    LONG style = static_cast<LONG>(::GetWindowLongPtrW(control, GWL_STYLE));
    int width = client.right, height = client.bottom;
    SIZE needed = {0, 0};
    if (::lstrcmpiW(cls.c_str(), L"Static") == 0) {
      if ((style & SS_TYPEMASK) != SS_LEFT) continue;
      needed = Needed(control, text, width, DT_WORDBREAK | ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0));
    } else if (::lstrcmpiW(cls.c_str(), L"SysLink") == 0) {
      std::wstring plain;
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'<') {
          size_t close = text.find(L'>', i);
          if (close != std::wstring::npos) {
            i = close;
            continue;
          }
        }
        plain += text[i];
      }
      needed = Needed(control, plain, width, DT_WORDBREAK | DT_NOPREFIX);
    } else if (IsButtonClass(control)) {
      LONG type = style & BS_TYPEMASK;
      if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
        // The button's edges and a little room on either side.
        width -= ::MulDiv(8, static_cast<int>(dpi), 96);
        height -= ::MulDiv(4, static_cast<int>(dpi), 96);
        needed = Needed(control, text, 0, DT_SINGLELINE);
      } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
                 type == BS_AUTORADIOBUTTON || type == BS_3STATE || type == BS_AUTO3STATE) {
        width -= vt::win32::WizardCheckRoom(dpi);
        needed = Needed(control, text, width, (style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE);
      } else {
        continue;
      }
    } else {
      continue;  // edit boxes scroll; bars have no text
    }
    if (needed.cx > width || needed.cy > height) {
      std::fprintf(stderr, "FAIL: text cut off (needs %ldx%ld, has %dx%d): %s\n", needed.cx, needed.cy, width, height,
                   Describe(control).c_str());
      ++faults;
    }
  }
  (void)window;
  return faults;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    std::wstring step = argv[i];
    auto argument = [&](const char* what) -> std::wstring {
      if (i + 1 >= argc) Fail(Narrow(step) + ": " + what + " missing");
      return argv[++i];
    };
    if (step == L"wait") {
      Wait(argument("the heading"));
    } else if (step == L"click") {
      Click(argument("the words"));
    } else if (step == L"checked") {
      std::wstring words = argument("the words");
      Checked(words, argument("0 or 1") == L"1");
    } else if (step == L"type") {
      Type(argument("the text"));
    } else if (step == L"key") {
      Key(Narrow(argument("the key")));
    } else if (step == L"shot") {
      Shot(argument("the file"));
    } else if (step == L"check") {
      int faults = Check();
      if (faults) Fail(std::to_string(faults) + " control(s) cut off on the page \"" + Narrow(Heading()) + "\"");
    } else if (step == L"list") {
      NeedWizard();
      for (HWND control : Controls()) {
        std::printf("%s%s\n", ::IsWindowVisible(control) ? "" : "(hidden) ", Describe(control).c_str());
      }
    } else if (step == L"save") {
      Save(argument("the path"));
    } else if (step == L"pick") {
      Pick();
    } else if (step == L"close") {
      NeedWizard();
      ::PostMessageW(g_wizard, WM_CLOSE, 0, 0);
      ::Sleep(200);
    } else if (step == L"gone") {
      int n = 0;
      while (FindWizard() && n++ < 600) ::Sleep(100);
      if (FindWizard()) Fail("the wizard's window is still open");
    } else if (step == L"sleep") {
      ::Sleep(static_cast<DWORD>(std::wcstoul(argument("milliseconds").c_str(), nullptr, 10)));
    } else {
      Fail("unknown step " + Narrow(step));
    }
  }
  return 0;
}
