// The wizard's window: one fixed-size top-level window, laid out in dialog
// units of its own font at its own DPI. Every page is shown by the same
// child controls (a heading, the text, a scrolling panel of check boxes or
// options, a licence box, a field, a note, a link, two bars, the buttons);
// a page shows those it needs. A question replaces the page's controls with
// its text and its answer buttons until it is answered: there is no second
// message loop.
#include "platform/win32/native_wizard.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/system_libraries.h"
#include "platform/win32/utf16.h"

namespace vt::win32 {

using platform::WizardBar;
using platform::WizardEvent;
using platform::WizardInput;
using platform::WizardItem;
using platform::WizardPage;

namespace {

const wchar_t kListClass[] = L"VantrelSetupWizardList";
const wchar_t kFaceProperty[] = L"VantrelSetupWizardFace";
constexpr UINT kDeliverMessage = WM_APP + 1;

// The window's client area and its parts, in dialog units.
constexpr int kClientWidth = 340;
constexpr int kClientHeight = 240;
constexpr int kMargin = 7;
constexpr int kGap = 5;
constexpr int kButtonHeight = 14;
constexpr int kButtonMinWidth = 50;
constexpr int kBarHeight = 9;
constexpr int kFieldHeight = 13;
constexpr int kIndent = 12;
constexpr int kMinFlexible = 36;  // the list or the licence box never gets less

HWND g_openWizard = nullptr;

// The functions of newer systems, looked up once.
struct DpiFunctions {
  UINT(WINAPI* getDpiForWindow)(HWND) = nullptr;
  BOOL(WINAPI* systemParametersInfoForDpi)(UINT, UINT, PVOID, UINT, UINT) = nullptr;
  BOOL(WINAPI* adjustWindowRectExForDpi)(LPRECT, DWORD, BOOL, DWORD, UINT) = nullptr;
  int(WINAPI* getSystemMetricsForDpi)(int, UINT) = nullptr;
  DpiFunctions() {
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    if (!user32) return;
    getDpiForWindow = reinterpret_cast<decltype(getDpiForWindow)>(
        reinterpret_cast<void*>(::GetProcAddress(user32, "GetDpiForWindow")));
    systemParametersInfoForDpi = reinterpret_cast<decltype(systemParametersInfoForDpi)>(
        reinterpret_cast<void*>(::GetProcAddress(user32, "SystemParametersInfoForDpi")));
    adjustWindowRectExForDpi = reinterpret_cast<decltype(adjustWindowRectExForDpi)>(
        reinterpret_cast<void*>(::GetProcAddress(user32, "AdjustWindowRectExForDpi")));
    getSystemMetricsForDpi = reinterpret_cast<decltype(getSystemMetricsForDpi)>(
        reinterpret_cast<void*>(::GetProcAddress(user32, "GetSystemMetricsForDpi")));
  }
};

const DpiFunctions& Dpi() {
  static const DpiFunctions functions;
  return functions;
}

UINT SystemDpi() {
  HDC screen = ::GetDC(nullptr);
  int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

int MetricAtDpi(int index, UINT dpi) {
  if (Dpi().getSystemMetricsForDpi) return Dpi().getSystemMetricsForDpi(index, dpi);
  return ::MulDiv(::GetSystemMetrics(index), static_cast<int>(dpi), static_cast<int>(SystemDpi()));
}

// Text for the controls: paragraphs end in CR LF.
std::wstring ControlText(const std::string& text) {
  std::wstring wide = Widen(text), out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    if (wide[i] == L'\r') continue;
    if (wide[i] == L'\n') out += L'\r';
    out += wide[i];
  }
  return out;
}

// A page's text: a blank line between its paragraphs.
std::wstring ParagraphText(const std::string& text) {
  std::wstring lines = ControlText(text), out;
  for (wchar_t c : lines) {
    out += c;
    if (c == L'\n') out += L"\r\n";
  }
  return out;
}

// A button's words: an ampersand stands for itself, and the mnemonic, when
// given, is marked before the first letter not taken yet.
std::wstring ButtonText(const std::string& text, std::wstring* taken) {
  std::wstring wide = Widen(text), out;
  bool marked = taken == nullptr;
  for (wchar_t c : wide) {
    if (c == L'&') {
      out += L"&&";
      continue;
    }
    if (!marked && ::IsCharAlphaNumericW(c)) {
      wchar_t lower = static_cast<wchar_t>(reinterpret_cast<uintptr_t>(::CharLowerW(reinterpret_cast<LPWSTR>(c))));
      if (taken->find(lower) == std::wstring::npos) {
        *taken += lower;
        out += L'&';
        marked = true;
      }
    }
    out += c;
  }
  return out;
}

class NativeWizardFace;

LRESULT CALLBACK WizardWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ListWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

bool RegisterClasses() {
  static const bool registered = [] {
    // The common controls are not a Known DLL: loaded from the system folder
    // alone (the version the manifest names, from its side-by-side assembly,
    // where the system can restrict a load by name to the system folder; by
    // its full path elsewhere).
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES | ICC_LINK_CLASS};
    if (auto init = SystemFunctionAs<decltype(&::InitCommonControlsEx)>(L"comctl32.dll", "InitCommonControlsEx")) {
      if (!init(&controls)) {
        controls.dwICC = ICC_PROGRESS_CLASS;  // a system without the link control
        init(&controls);
      }
    }
    WNDCLASSEXW cls = {};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = WizardWindowProc;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    cls.hIcon = ::LoadIconW(cls.hInstance, MAKEINTRESOURCEW(1));
    cls.lpszClassName = kWizardWindowClass;
    if (!::RegisterClassExW(&cls)) return false;
    cls.lpfnWndProc = ListWindowProc;
    cls.hIcon = nullptr;
    cls.lpszClassName = kListClass;
    return ::RegisterClassExW(&cls) != 0;
  }();
  return registered;
}

class NativeWizardFace : public platform::IWizardFace {
 public:
  NativeWizardFace() = default;
  ~NativeWizardFace() override { Close(); }
  NativeWizardFace(const NativeWizardFace&) = delete;
  NativeWizardFace& operator=(const NativeWizardFace&) = delete;

  uintptr_t Open(const std::string& caption, std::function<void(const WizardEvent&)> onEvent) override {
    if (window_) return reinterpret_cast<uintptr_t>(window_);
    if (!RegisterClasses()) return 0;
    onEvent_ = std::move(onEvent);
    window_ = ::CreateWindowExW(WS_EX_CONTROLPARENT | WS_EX_APPWINDOW, kWizardWindowClass, Widen(caption).c_str(),
                                kStyle, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, nullptr, nullptr,
                                ::GetModuleHandleW(nullptr), this);
    if (!window_) return 0;
    dpi_ = WindowDpi(window_);
    MakeFonts();
    MakeControls();
    FitWindow(nullptr);
    Layout();
    g_openWizard = window_;
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::SetForegroundWindow(window_);
    return reinterpret_cast<uintptr_t>(window_);
  }

  void ShowPage(const WizardPage& page) override {
    if (!window_) return;
    // The focus and the list's place stay where they were when the page is
    // the same one shown again (an entry was toggled).
    bool same = hasPage_ && page.kind == page_.kind && page.title == page_.title &&
                page.items.size() == page_.items.size();
    int focusId = same ? ::GetDlgCtrlID(::GetFocus()) : 0;
    HWND focusParent = same ? ::GetParent(::GetFocus()) : nullptr;
    page_ = page;
    hasPage_ = true;
    ++generation_;
    if (!same) listScroll_ = 0;
    updating_ = true;
    SetText(heading_, ControlText(page.title));
    SetText(text_, ParagraphText(page.text));
    SetText(longText_, ParagraphText(page.text));
    SetText(document_, ControlText(page.document));
    SetText(fieldLabel_, MnemonicLabel(page.fieldLabel));
    if (page.hasField) SetText(field_, Widen(page.field));
    SetText(note_, ControlText(page.note));
    std::wstring link = ControlText(page.linkText.empty() ? page.link : page.linkText);
    SetText(link_, linkIsSysLink_ ? L"<a>" + link + L"</a>" : link);
    MakeItems();
    std::wstring taken;
    SetText(back_, L"< " + ButtonText("Back", &taken));
    SetText(next_, ButtonText(page.nextText, &taken) + (page.nextText == "Next" ? L" >" : L""));
    SetText(extra_, ButtonText(page.extraText, &taken));
    SetText(cancel_, L"Cancel");
    updating_ = false;
    ShowBars(page.install, page.download);
    Layout();
    // The focus: where it was, else the first entry, else Next.
    HWND focus = nullptr;
    if (focusId && focusParent) focus = ::GetDlgItem(focusParent, focusId);
    if (!focus || !::IsWindowVisible(focus) || !::IsWindowEnabled(focus)) focus = FirstFocus();
    if (!asking_ && focus) ::SetFocus(focus);
  }

  void ShowBars(const WizardBar& install, const WizardBar& download) override {
    if (!window_) return;
    bool shownBefore = page_.install.visible != install.visible || page_.download.visible != download.visible ||
                       LabelHeightChanged(page_.install.label, install.label) ||
                       LabelHeightChanged(page_.download.label, download.label);
    page_.install = install;
    page_.download = download;
    SetBar(installLabel_, installBar_, install);
    SetBar(downloadLabel_, downloadBar_, download);
    if (shownBefore) Layout();
  }

  void Ask(const std::string& text, const std::vector<std::string>& answers, int defaultAnswer,
           std::function<void(int)> onAnswer) override {
    if (!window_) return;
    Question question{text, answers.empty() ? std::vector<std::string>{"OK"} : answers, defaultAnswer,
                      std::move(onAnswer)};
    question.defaultAnswer = std::clamp(question.defaultAnswer, 0, static_cast<int>(question.answers.size()) - 1);
    // One question shows at a time; the others wait for their turn.
    waiting_.push_back(std::move(question));
    if (!asking_) AskNext();
  }

  void AskSavePath(const std::string& suggested,
                   std::function<void(std::optional<std::string>)> onChosen) override {
    if (!window_) return;
    std::wstring name = Widen(suggested);
    std::vector<wchar_t> buffer(std::max<size_t>(name.size() + 1, 32768), L'\0');
    std::copy(name.begin(), name.end(), buffer.begin());
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = window_;
    dialog.lpstrFilter = L"Log files (*.log)\0*.log\0All files (*.*)\0*.*\0";
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = static_cast<DWORD>(buffer.size());
    dialog.lpstrDefExt = L"log";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY | OFN_EXPLORER;
    std::optional<std::string> chosen;
    if (::GetSaveFileNameW(&dialog)) chosen = Narrow(buffer.data());
    // The answer comes from the message loop, as the person's other inputs.
    Post([onChosen = std::move(onChosen), chosen] { onChosen(chosen); });
  }

  bool OpenAddress(const std::string& address) override {
    std::string lower = address;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) return false;
    if (address.find_first_of(" \t\r\n\"") != std::string::npos) return false;
    HINSTANCE result = ::ShellExecuteW(window_, L"open", Widen(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<intptr_t>(result) > 32;
  }

  void Close() override {
    if (!window_) return;
    HWND window = window_;
    window_ = nullptr;
    if (g_openWizard == window) g_openWizard = nullptr;
    onEvent_ = nullptr;
    onAnswer_ = nullptr;
    waiting_.clear();
    posted_.clear();
    ::RemovePropW(window, kFaceProperty);
    ::DestroyWindow(window);
    for (HFONT* font : {&font_, &headingFont_}) {
      if (*font) ::DeleteObject(*font);
      *font = nullptr;
    }
  }

  LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
        return 0;
      case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header->idFrom == kWizardLinkId && (header->code == NM_CLICK || header->code == NM_RETURN)) {
          Send(WizardInput::OpenLink);
        }
        return 0;
      }
      case WM_CLOSE:
        // Closing the window: the question's last answer, else Cancel.
        if (asking_) {
          Answer(static_cast<int>(askAnswers_.size()) - 1);
        } else {
          Send(WizardInput::Cancel);
        }
        return 0;
      case WM_CTLCOLORSTATIC:
        return OnColorStatic(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
      case 0x02E0: {  // WM_DPICHANGED
        dpi_ = HIWORD(wParam);
        MakeFonts();
        ApplyFonts();
        FitWindow(reinterpret_cast<const RECT*>(lParam));
        Layout();
        return 0;
      }
      case DM_GETDEFID:
        // Enter: the default answer of a question, else Next.
        return MAKELRESULT(asking_ ? kWizardFirstAnswerId + askDefault_ : kWizardNextId, DC_HASDEFID);
      case kDeliverMessage:
        Deliver();
        return 0;
      case WM_DESTROY:
        if (g_openWizard == window) g_openWizard = nullptr;
        return 0;
      default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
  }

  // The list panel's own messages: scrolling, and its children's
  // notifications passed on to the window.
  LRESULT HandleList(HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_COMMAND:
        if (HIWORD(wParam) == BN_SETFOCUS) {
          ShowDetailOf(LOWORD(wParam) - kWizardFirstItemId);
          ScrollIntoView(reinterpret_cast<HWND>(lParam));
          return 0;
        }
        return Handle(window_, message, wParam, lParam);
      case WM_CTLCOLORSTATIC:
      case WM_CTLCOLORBTN:
        return ::SendMessageW(window_, message, wParam, lParam);
      case WM_VSCROLL: {
        SCROLLINFO info = {sizeof info, SIF_ALL};
        ::GetScrollInfo(list, SB_VERT, &info);
        int line = Dy(10), to = info.nPos;
        switch (LOWORD(wParam)) {
          case SB_LINEUP: to -= line; break;
          case SB_LINEDOWN: to += line; break;
          case SB_PAGEUP: to -= static_cast<int>(info.nPage); break;
          case SB_PAGEDOWN: to += static_cast<int>(info.nPage); break;
          case SB_THUMBTRACK:
          case SB_THUMBPOSITION: to = info.nTrackPos; break;
          case SB_TOP: to = 0; break;
          case SB_BOTTOM: to = info.nMax; break;
          default: break;
        }
        ScrollListTo(to);
        return 0;
      }
      case WM_MOUSEWHEEL: {
        int delta = GET_WHEEL_DELTA_WPARAM(wParam);
        ScrollListTo(listScroll_ - delta * Dy(30) / WHEEL_DELTA);
        return 0;
      }
      default:
        break;
    }
    return ::DefWindowProcW(list, message, wParam, lParam);
  }

 private:
  static constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  static constexpr DWORD kExStyle = WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;

  int Dx(int units) const { return ::MulDiv(units, baseX_, 4); }
  int Dy(int units) const { return ::MulDiv(units, baseY_, 8); }

  void MakeFonts() {
    for (HFONT* font : {&font_, &headingFont_}) {
      if (*font) ::DeleteObject(*font);
    }
    LOGFONTW text = WizardFont(dpi_, WizardFontRole::Text), heading = WizardFont(dpi_, WizardFontRole::Heading);
    font_ = ::CreateFontIndirectW(&text);
    headingFont_ = ::CreateFontIndirectW(&heading);
    HDC dc = ::GetDC(window_);
    HGDIOBJ old = ::SelectObject(dc, font_);
    TEXTMETRICW metrics = {};
    ::GetTextMetricsW(dc, &metrics);
    SIZE letters = {};
    const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    ::GetTextExtentPoint32W(dc, kLetters, 52, &letters);
    ::SelectObject(dc, old);
    ::ReleaseDC(window_, dc);
    baseX_ = std::max(1, static_cast<int>((letters.cx / 26 + 1) / 2));
    baseY_ = std::max(1, static_cast<int>(metrics.tmHeight));
  }

  HWND Child(const wchar_t* cls, const std::wstring& text, DWORD style, int id, HFONT font, HWND parent = nullptr,
             DWORD exStyle = 0) {
    HWND child = ::CreateWindowExW(exStyle, cls, text.c_str(), style, 0, 0, 10, 10, parent ? parent : window_,
                                   reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), ::GetModuleHandleW(nullptr),
                                   nullptr);
    if (!child) return nullptr;
    ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    ::SetWindowLongPtrW(child, GWLP_USERDATA,
                        static_cast<LONG_PTR>(font == headingFont_ ? WizardFontRole::Heading : WizardFontRole::Text));
    return child;
  }

  // The controls, in the order of the keyboard's tab.
  void MakeControls() {
    ::SetPropW(window_, kFaceProperty, this);
    const DWORD label = WS_CHILD | SS_LEFT | SS_NOPREFIX;
    heading_ = Child(L"STATIC", L"", label, kWizardHeadingId, headingFont_);
    text_ = Child(L"STATIC", L"", label, kWizardTextId, font_);
    longText_ = Child(L"EDIT", L"", WS_CHILD | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                      kWizardLongTextId, font_);
    list_ = Child(kListClass, L"", WS_CHILD | WS_VSCROLL | WS_CLIPCHILDREN, kWizardListId, font_, nullptr,
                  WS_EX_CONTROLPARENT);
    ::SetPropW(list_, kFaceProperty, this);
    detail_ = Child(L"STATIC", L"", label, kWizardDetailId, font_);
    document_ = Child(L"EDIT", L"", WS_CHILD | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                      kWizardDocumentId, font_, nullptr, WS_EX_CLIENTEDGE);
    fieldLabel_ = Child(L"STATIC", L"", WS_CHILD | SS_LEFT, kWizardFieldLabelId, font_);
    browse_ = Child(L"BUTTON", L"B&rowse...", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, kWizardBrowseId, font_);
    field_ = Child(L"EDIT", L"", WS_CHILD | WS_TABSTOP | ES_AUTOHSCROLL, kWizardFieldId, font_, nullptr,
                   WS_EX_CLIENTEDGE);
    note_ = Child(L"STATIC", L"", label, kWizardNoteId, font_);
    link_ = Child(L"SysLink", L"", WS_CHILD | WS_TABSTOP, kWizardLinkId, font_);
    linkIsSysLink_ = link_ != nullptr;
    if (!link_) link_ = Child(L"BUTTON", L"", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, kWizardLinkId, font_);
    installLabel_ = Child(L"STATIC", L"", label, kWizardInstallLabelId, font_);
    installBar_ = Child(PROGRESS_CLASSW, L"", WS_CHILD, kWizardInstallBarId, font_);
    downloadLabel_ = Child(L"STATIC", L"", label, kWizardDownloadLabelId, font_);
    downloadBar_ = Child(PROGRESS_CLASSW, L"", WS_CHILD, kWizardDownloadBarId, font_);
    for (HWND bar : {installBar_, downloadBar_}) ::SendMessageW(bar, PBM_SETRANGE32, 0, kBarSteps);
    question_ = Child(L"STATIC", L"", label, kWizardQuestionId, font_);
    rule_ = Child(L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_ETCHEDHORZ, 0, font_);
    extra_ = Child(L"BUTTON", L"", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, kWizardExtraId, font_);
    back_ = Child(L"BUTTON", L"", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, kWizardBackId, font_);
    next_ = Child(L"BUTTON", L"", WS_CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON, kWizardNextId, font_);
    cancel_ = Child(L"BUTTON", L"Cancel", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, kWizardCancelId, font_);
  }

  void ApplyFonts() {
    for (HWND child = ::GetWindow(window_, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
      ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(child == heading_ ? headingFont_ : font_), FALSE);
    }
    for (HWND child = ::GetWindow(list_, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
      ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    }
  }

  // The window's size from its client size in dialog units; a new DPI's
  // suggested place keeps its corner.
  void FitWindow(const RECT* suggested) {
    RECT frame = {0, 0, Dx(kClientWidth), Dy(kClientHeight)};
    if (Dpi().adjustWindowRectExForDpi) {
      Dpi().adjustWindowRectExForDpi(&frame, kStyle, FALSE, kExStyle, dpi_);
    } else {
      ::AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
    }
    int width = frame.right - frame.left, height = frame.bottom - frame.top;
    if (suggested) {
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
      ::SetWindowPos(window_, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    }
  }

  void SetText(HWND control, const std::wstring& text) {
    if (!control) return;
    int length = ::GetWindowTextLengthW(control);
    std::wstring now(static_cast<size_t>(length) + 1, L'\0');
    ::GetWindowTextW(control, now.data(), length + 1);
    now.resize(static_cast<size_t>(length));
    if (now != text) ::SetWindowTextW(control, text.c_str());
  }

  static std::wstring MnemonicLabel(const std::string& text) {
    std::wstring taken;
    return ButtonText(text, &taken);
  }

  void MakeItems() {
    for (HWND item : items_) ::DestroyWindow(item);
    for (HWND note : itemNotes_) {
      if (note) ::DestroyWindow(note);
    }
    items_.clear();
    itemNotes_.clear();
    for (size_t i = 0; i < page_.items.size(); ++i) {
      const WizardItem& item = page_.items[i];
      if (PlainList()) {
        // The programs to close: names to read, not choices.
        items_.push_back(Child(L"STATIC", L"\u2022 " + ControlText(item.text),
                               WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, font_, list_));
        itemNotes_.push_back(nullptr);
        continue;
      }
      DWORD style = WS_CHILD | WS_VISIBLE | BS_MULTILINE | BS_NOTIFY | BS_TOP;
      if (page_.exclusive) {
        style |= BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP : 0) | (item.checked ? WS_TABSTOP : 0);
      } else {
        style |= BS_AUTOCHECKBOX | WS_TABSTOP;
      }
      if (!item.enabled) style |= WS_DISABLED;
      HWND button = Child(L"BUTTON", ButtonText(item.text, nullptr), style,
                          kWizardFirstItemId + static_cast<int>(i), font_, list_);
      ::SendMessageW(button, BM_SETCHECK, item.checked ? BST_CHECKED : BST_UNCHECKED, 0);
      items_.push_back(button);
      // A disabled entry cannot take the focus: why it is disabled stands
      // under it.
      HWND note = nullptr;
      if (!item.enabled && !item.detail.empty()) {
        note = Child(L"STATIC", ControlText(item.detail), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, font_,
                     list_);
      }
      itemNotes_.push_back(note);
    }
    if (page_.exclusive && !items_.empty()) {
      // One option takes the tab: the chosen one, else the first enabled.
      bool any = std::any_of(page_.items.begin(), page_.items.end(), [](const WizardItem& i) { return i.checked; });
      if (!any) {
        for (size_t i = 0; i < items_.size(); ++i) {
          if (page_.items[i].enabled) {
            ::SetWindowLongPtrW(items_[i], GWL_STYLE, ::GetWindowLongPtrW(items_[i], GWL_STYLE) | WS_TABSTOP);
            break;
          }
        }
      }
    }
    ShowDetailOf(-1);
  }

  // The folder field has the shell's folder picker (where the system has it).
  bool Browsing() const {
    return page_.kind == platform::WizardPageKind::Destination && page_.hasField &&
           SystemFunction(L"shell32.dll", "SHBrowseForFolderW") != nullptr;
  }

  // The shell's folder picker, starting at the folder typed in; the folder
  // chosen replaces the field's text (which reports it as an edit).
  // The folder picker's callback (the system's calling convention, which a
  // lambda does not have on 32-bit Windows): it starts at the folder typed in.
  static int CALLBACK BrowseStartsAt(HWND dialog, UINT message, LPARAM, LPARAM data) {
    if (message == BFFM_INITIALIZED && data) ::SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
  }

  void BrowseForFolder() {
    using Browse = LPITEMIDLIST(WINAPI*)(LPBROWSEINFOW);
    using PathOf = BOOL(WINAPI*)(LPCITEMIDLIST, LPWSTR);
    auto browse = SystemFunctionAs<Browse>(L"shell32.dll", "SHBrowseForFolderW");
    auto pathOf = SystemFunctionAs<PathOf>(L"shell32.dll", "SHGetPathFromIDListW");
    if (!browse || !pathOf) return;
    std::wstring start = WindowText(field_);
    while (start.size() > 3 && (start.back() == L'\\' || start.back() == L'/')) start.pop_back();
    std::wstring title = ControlText(page_.title);
    BROWSEINFOW info = {};
    info.hwndOwner = window_;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    info.lpfn = &BrowseStartsAt;
    info.lParam = reinterpret_cast<LPARAM>(start.c_str());
    LPITEMIDLIST chosen = browse(&info);
    if (!chosen) return;
    wchar_t path[MAX_PATH] = {};
    const bool got = pathOf(chosen, path) != FALSE;
    ::CoTaskMemFree(chosen);
    if (!got || !path[0]) return;
    ::SetWindowTextW(field_, path);  // EN_CHANGE tells the flow
    ::SetFocus(field_);
  }

  // A page whose entries are only listed (the programs to close).
  bool PlainList() const { return page_.kind == platform::WizardPageKind::Checks; }

  void ShowDetailOf(int index) {
    std::wstring detail;
    if (index >= 0 && index < static_cast<int>(page_.items.size()) && page_.items[index].enabled) {
      detail = ControlText(page_.items[index].detail);
    }
    SetText(detail_, detail);
  }

  HWND FirstFocus() const {
    if (asking_) return answers_.empty() ? nullptr : answers_[0];
    for (size_t i = 0; i < items_.size() && !PlainList(); ++i) {
      if (!page_.items[i].enabled) continue;
      if (page_.exclusive && !page_.items[i].checked &&
          std::any_of(page_.items.begin(), page_.items.end(), [](const WizardItem& it) { return it.checked; })) {
        continue;
      }
      return items_[i];
    }
    if (page_.hasField) return field_;
    if (::IsWindowVisible(next_) && ::IsWindowEnabled(next_)) return next_;
    if (::IsWindowVisible(cancel_)) return cancel_;
    return nullptr;
  }

  // The height of text in a width, in the control's font.
  int TextHeight(const std::wstring& text, int width, HFONT font, UINT extraFlags = DT_NOPREFIX) const {
    if (text.empty()) return 0;
    HDC dc = ::GetDC(window_);
    HGDIOBJ old = ::SelectObject(dc, font);
    RECT rect = {0, 0, std::max(width, 1), 0};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
                DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | extraFlags);
    ::SelectObject(dc, old);
    ::ReleaseDC(window_, dc);
    return rect.bottom - rect.top;
  }

  int TextWidth(const std::wstring& text, HFONT font, UINT flags = 0) const {
    HDC dc = ::GetDC(window_);
    HGDIOBJ old = ::SelectObject(dc, font);
    RECT rect = {0, 0, 0, 0};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, DT_CALCRECT | DT_SINGLELINE | flags);
    ::SelectObject(dc, old);
    ::ReleaseDC(window_, dc);
    return rect.right - rect.left;
  }

  static void Place(HWND control, int x, int y, int width, int height, bool visible) {
    if (!control) return;
    if (visible) {
      // Drawn afresh where it lands: the pixels of its old place would show
      // a moved label as an empty box.
      ::SetWindowPos(control, nullptr, x, y, std::max(width, 0), std::max(height, 0),
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOCOPYBITS);
      ::InvalidateRect(control, nullptr, TRUE);
    } else {
      ::ShowWindow(control, SW_HIDE);
    }
  }

  int ButtonWidth(HWND button) const {
    int length = ::GetWindowTextLengthW(button);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    ::GetWindowTextW(button, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    return std::max(Dx(kButtonMinWidth), TextWidth(text, font_) + Dx(12));
  }

  // Places every control for the page (or the question) at the window's DPI.
  void Layout() {
    if (!window_) return;
    const int width = Dx(kClientWidth) - 2 * Dx(kMargin);
    const int left = Dx(kMargin);
    const int buttonsTop = Dy(kClientHeight) - Dy(kMargin) - Dy(kButtonHeight);
    const int bottom = buttonsTop - Dy(kMargin) - Dy(3);
    const bool page = hasPage_ && !asking_;
    int y = Dy(kMargin);

    // The heading and the question stand at the top.
    int headingHeight = TextHeight(ControlText(page_.title), width, headingFont_);
    Place(heading_, left, y, width, headingHeight, page && headingHeight > 0);
    if (page && headingHeight > 0) y += headingHeight + Dy(kGap);
    int questionHeight = asking_ ? TextHeight(WindowText(question_), width, font_) : 0;
    Place(question_, left, Dy(kMargin), width, std::min(questionHeight, bottom - Dy(kMargin)), asking_);

    // The parts at the bottom of the page, from the bottom up.
    int low = bottom;
    auto fromBottom = [&](HWND control, int height, bool shown, int x = -1, int w = -1) {
      if (!page || !shown) {
        Place(control, 0, 0, 0, 0, false);
        return;
      }
      low -= height;
      Place(control, x < 0 ? left : x, low, w < 0 ? width : w, height, true);
      low -= Dy(3);
    };
    const int lineHeight = Dy(8);
    auto barLabelHeight = [&](const WizardBar& bar) {
      return std::max(lineHeight, TextHeight(ControlText(bar.label), width, font_));
    };
    fromBottom(downloadBar_, Dy(kBarHeight), page_.download.visible);
    fromBottom(downloadLabel_, barLabelHeight(page_.download), page_.download.visible);
    fromBottom(installBar_, Dy(kBarHeight), page_.install.visible);
    fromBottom(installLabel_, barLabelHeight(page_.install), page_.install.visible);
    std::wstring linkText = ControlText(page_.linkText.empty() ? page_.link : page_.linkText);
    int linkWidth = std::min(width, TextWidth(linkText, font_, DT_NOPREFIX) + Dx(4));
    bool hasLink = !page_.link.empty();
    fromBottom(link_, linkIsSysLink_ ? std::max(lineHeight, TextHeight(linkText, linkWidth, font_)) + Dy(2)
                                     : Dy(kButtonHeight),
               hasLink, left, linkIsSysLink_ ? linkWidth : std::max(linkWidth + Dx(8), Dx(kButtonMinWidth)));
    if (page && low < bottom) low -= Dy(kGap) - Dy(3);
    // What follows the list (or the text) right under it: the detail of the
    // focused entry (room for the longest), the field with its label, the
    // note.
    int noteHeight = TextHeight(ControlText(page_.note), width, font_);
    int detailHeight = 0;
    for (const WizardItem& item : page_.items) {
      if (item.enabled && !PlainList())
        detailHeight = std::max(detailHeight, TextHeight(ControlText(item.detail), width, font_));
    }
    const int labelHeight = std::max(lineHeight, TextHeight(WindowText(fieldLabel_), width, font_, 0));
    const bool hasLabel = page_.hasField && !page_.fieldLabel.empty();
    struct Follower {
      HWND control;
      int height;
      bool shown;
      int gapBefore;
    };
    const Follower followers[] = {{detail_, detailHeight, detailHeight > 0, Dy(3)},
                                  {fieldLabel_, labelHeight, hasLabel, Dy(kGap)},
                                  {field_, Dy(kFieldHeight), page_.hasField, hasLabel ? Dy(2) : Dy(kGap)},
                                  {note_, noteHeight, noteHeight > 0, Dy(kGap)}};
    int followHeight = 0;
    for (const Follower& f : followers)
      if (f.shown) followHeight += f.gapBefore + f.height;

    // The text, then the list or the licence in what is left; a text too
    // long for the page scrolls in a box of its own.
    const bool hasDocument = !page_.document.empty();
    const bool hasList = !page_.items.empty();
    int room = low - y - followHeight;
    int flexibleMin = (hasDocument || hasList) ? Dy(kMinFlexible) + Dy(kGap) : 0;
    std::wstring text = ParagraphText(page_.text);
    int textHeight = TextHeight(text, width, font_);
    bool longText = textHeight > room - flexibleMin;
    if (longText) textHeight = std::max(room - flexibleMin, Dy(16));
    Place(text_, left, y, width, textHeight, page && textHeight > 0 && !longText);
    Place(longText_, left, y, width, textHeight, page && longText);
    if (page && textHeight > 0) y += textHeight + Dy(kGap);
    room = low - y - followHeight;

    int listHeight = 0, listContent = 0;
    if (hasList) {
      listContent = LayoutItems(width);
      listHeight = hasDocument ? std::min(listContent, std::max(room / 3, Dy(12))) : std::min(listContent, room);
      if (listContent > listHeight) listContent = LayoutItems(width - MetricAtDpi(SM_CXVSCROLL, dpi_));
    }
    int documentHeight = hasDocument ? room - (hasList ? listHeight + Dy(kGap) : 0) : 0;
    Place(document_, left, y, width, documentHeight, page && hasDocument);
    if (hasDocument) y += documentHeight + Dy(kGap);
    Place(list_, left, y, width, listHeight, page && hasList);
    if (hasList) {
      SCROLLINFO info = {sizeof info, SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL};
      info.nMin = 0;
      info.nMax = listContent > listHeight ? listContent - 1 : 0;
      info.nPage = listContent > listHeight ? static_cast<UINT>(listHeight) : 0;
      ::SetScrollInfo(list_, SB_VERT, &info, TRUE);
      ::ShowScrollBar(list_, SB_VERT, listContent > listHeight);
      listLimit_ = std::max(0, listContent - listHeight);
      ScrollListTo(listScroll_);
    }
    // The followers under the list, else under the text.
    int follow = hasList ? y + listHeight : (page && textHeight > 0 ? y - Dy(kGap) : y);
    for (const Follower& f : followers) {
      if (!page || !f.shown) {
        Place(f.control, 0, 0, 0, 0, false);
        continue;
      }
      follow += f.gapBefore;
      if (f.control == field_ && Browsing()) {
        // The folder picker's button right of the field.
        const int w = ButtonWidth(browse_);
        Place(field_, left, follow, width - w - Dx(4), f.height, true);
        Place(browse_, left + width - w, follow + (f.height - Dy(kButtonHeight)) / 2, w, Dy(kButtonHeight), true);
      } else {
        Place(f.control, left, follow, width, f.height, true);
      }
      follow += f.height;
    }
    if (!page || !Browsing()) Place(browse_, 0, 0, 0, 0, false);

    // The buttons: the extra one on the left, Back, Next and Cancel on the
    // right; a question's answers in their place.
    Place(rule_, left, buttonsTop - Dy(kMargin), width, 2, true);
    int x = Dx(kClientWidth) - Dx(kMargin);
    auto fromRight = [&](HWND button, bool shown, int gapAfter) {
      if (!shown) {
        Place(button, 0, 0, 0, 0, false);
        return;
      }
      int w = ButtonWidth(button);
      x -= w;
      Place(button, x, buttonsTop, w, Dy(kButtonHeight), true);
      x -= gapAfter;
    };
    if (asking_) {
      for (HWND button : {cancel_, next_, back_, extra_}) Place(button, 0, 0, 0, 0, false);
      for (auto it = answers_.rbegin(); it != answers_.rend(); ++it) fromRight(*it, true, Dx(4));
    } else {
      fromRight(cancel_, hasPage_ && page_.canCancel, Dx(kMargin));
      fromRight(next_, hasPage_ && !page_.nextText.empty(), 0);
      fromRight(back_, hasPage_ && page_.canBack, Dx(kMargin));
      ::EnableWindow(next_, page_.nextEnabled);
      bool extra = hasPage_ && !page_.extraText.empty();
      if (extra) {
        int w = ButtonWidth(extra_);
        Place(extra_, left, buttonsTop, w, Dy(kButtonHeight), true);
      } else {
        Place(extra_, 0, 0, 0, 0, false);
      }
    }
    ::InvalidateRect(window_, nullptr, TRUE);
  }

  // Sizes the entries for the panel's width; their total height.
  int LayoutItems(int width) {
    int y = 0;
    int checkRoom = WizardCheckRoom(dpi_);
    itemTops_.assign(items_.size(), 0);
    itemHeights_.assign(items_.size(), 0);
    itemLefts_.assign(items_.size(), 0);
    itemWidths_.assign(items_.size(), 0);
    noteHeights_.assign(items_.size(), 0);
    for (size_t i = 0; i < items_.size(); ++i) {
      const WizardItem& item = page_.items[i];
      int x = Dx(kIndent) * std::max(0, item.level);
      int w = width - x;
      int h = std::max(Dy(10), TextHeight(ButtonText(item.text, nullptr), w - checkRoom, font_, 0) + Dy(2));
      itemTops_[i] = y;
      itemHeights_[i] = h;
      itemLefts_[i] = x;
      itemWidths_[i] = w;
      y += h;
      if (itemNotes_[i]) {
        int noteHeight = TextHeight(ControlText(item.detail), w - checkRoom, font_);
        y += noteHeight;
        noteHeights_[i] = noteHeight;
      }
      y += Dy(2);
    }
    return y;
  }

  void ScrollListTo(int to) {
    listScroll_ = std::clamp(to, 0, listLimit_);
    SCROLLINFO info = {sizeof info, SIF_POS};
    info.nPos = listScroll_;
    ::SetScrollInfo(list_, SB_VERT, &info, TRUE);
    int checkRoom = WizardCheckRoom(dpi_);
    for (size_t i = 0; i < items_.size() && i < itemTops_.size(); ++i) {
      int top = itemTops_[i] - listScroll_;
      ::SetWindowPos(items_[i], nullptr, itemLefts_[i], top, itemWidths_[i], itemHeights_[i],
                     SWP_NOZORDER | SWP_NOACTIVATE);
      if (itemNotes_[i]) {
        ::SetWindowPos(itemNotes_[i], nullptr, itemLefts_[i] + checkRoom, top + itemHeights_[i],
                       itemWidths_[i] - checkRoom, noteHeights_[i], SWP_NOZORDER | SWP_NOACTIVATE);
      }
    }
    ::InvalidateRect(list_, nullptr, TRUE);
  }

  void ScrollIntoView(HWND item) {
    for (size_t i = 0; i < items_.size() && i < itemTops_.size(); ++i) {
      if (items_[i] != item) continue;
      RECT client;
      ::GetClientRect(list_, &client);
      int top = itemTops_[i], bottomEdge = itemTops_[i] + itemHeights_[i];
      if (top < listScroll_) {
        ScrollListTo(top);
      } else if (bottomEdge > listScroll_ + client.bottom) {
        ScrollListTo(bottomEdge - client.bottom);
      }
    }
  }

  static std::wstring WindowText(HWND control) {
    int length = ::GetWindowTextLengthW(control);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    ::GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    return text;
  }

  bool LabelHeightChanged(const std::string& before, const std::string& after) const {
    if (before == after) return false;
    int width = Dx(kClientWidth) - 2 * Dx(kMargin);
    return TextHeight(ControlText(before), width, font_) != TextHeight(ControlText(after), width, font_);
  }

  static constexpr int kBarSteps = 1000;

  void SetBar(HWND label, HWND bar, const WizardBar& value) {
    SetText(label, ControlText(value.label));
    int position = 0;
    if (value.maximum > 0) {
      int64_t v = std::clamp<int64_t>(value.value, 0, value.maximum);
      // In two steps, so that no product overflows.
      position = static_cast<int>(value.maximum > (int64_t{1} << 40) ? v / (value.maximum / kBarSteps)
                                                                      : v * kBarSteps / value.maximum);
      position = std::clamp(position, 0, kBarSteps);
    }
    ::SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  }

  LRESULT OnColorStatic(HDC dc, HWND control) {
    // Why an entry is disabled, in the grey of disabled text.
    if (control == document_) {
      // The licence reads as a document.
      ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
      ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
    }
    if (std::find(itemNotes_.begin(), itemNotes_.end(), control) != itemNotes_.end()) {
      ::SetTextColor(dc, ::GetSysColor(COLOR_GRAYTEXT));
    } else {
      ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
    }
    ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
    return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
  }

  void OnCommand(int id, int code, HWND control) {
    if (updating_) return;
    if (asking_) {
      if (id >= kWizardFirstAnswerId && id < kWizardFirstAnswerId + static_cast<int>(answers_.size())) {
        Answer(id - kWizardFirstAnswerId);
      } else if (id == IDCANCEL) {
        Answer(static_cast<int>(askAnswers_.size()) - 1);
      } else if (id == IDOK) {
        Answer(askDefault_);
      }
      return;
    }
    if (!hasPage_) return;
    if (id == kWizardFieldId) {
      if (code == EN_CHANGE) {
        std::string text = Narrow(WindowText(field_));
        page_.field = text;
        Send(WizardInput::FieldEdited, -1, text);
      }
      return;
    }
    if (code != BN_CLICKED) return;
    if (id >= kWizardFirstItemId && id < kWizardFirstItemId + static_cast<int>(items_.size())) {
      int index = id - kWizardFirstItemId;
      if (!page_.items[index].enabled) return;
      // An option already chosen is not chosen again.
      if (page_.exclusive && page_.items[index].checked) return;
      Send(WizardInput::ItemToggled, index);
      return;
    }
    switch (id) {
      case IDOK:
        // Enter: Next, when the page has one that may be pressed.
        if (control == nullptr || control == next_) {
          if (!page_.nextText.empty() && page_.nextEnabled) Send(WizardInput::Next);
        }
        break;
      case IDCANCEL:
        // Escape as well: Cancel where the page has it.
        if (page_.canCancel) Send(WizardInput::Cancel);
        break;
      case kWizardBackId:
        if (page_.canBack) Send(WizardInput::Back);
        break;
      case kWizardExtraId:
        if (!page_.extraText.empty()) Send(WizardInput::Extra);
        break;
      case kWizardLinkId:
        Send(WizardInput::OpenLink);
        break;
      case kWizardBrowseId:
        // From the message loop: the picker's own loop does not run inside
        // the button's click.
        if (Browsing()) Post([this] { if (Browsing()) BrowseForFolder(); });
        break;
      default:
        break;
    }
  }

  // The person's input reaches the flow from the message loop, after the
  // control that took it has finished with it (the flow may replace it).
  void Send(WizardInput input, int item = -1, std::string text = {}) {
    unsigned generation = generation_;
    WizardEvent event{input, item, std::move(text)};
    Post([this, generation, event] {
      if (generation != generation_ && event.input != WizardInput::Cancel) return;  // a page no longer shown
      if (onEvent_) {
        auto onEvent = onEvent_;  // the flow may close the face from inside
        onEvent(event);
      }
    });
  }

  void AskNext() {
    if (waiting_.empty() || !window_) return;
    Question question = std::move(waiting_.front());
    waiting_.pop_front();
    asking_ = true;
    askAnswers_ = question.answers;
    askDefault_ = question.defaultAnswer;
    onAnswer_ = std::move(question.onAnswer);
    SetText(question_, ControlText(question.text));
    std::wstring taken;
    for (size_t i = 0; i < askAnswers_.size(); ++i) {
      DWORD style = WS_CHILD | WS_TABSTOP | (i == 0 ? WS_GROUP : 0) |
                    (static_cast<int>(i) == askDefault_ ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
      HWND button = Child(L"BUTTON", ButtonText(askAnswers_[i], &taken), style,
                          kWizardFirstAnswerId + static_cast<int>(i), font_);
      answers_.push_back(button);
    }
    Layout();
    if (!answers_.empty()) ::SetFocus(answers_[static_cast<size_t>(askDefault_)]);
  }

  void Answer(int index) {
    if (!asking_) return;
    auto onAnswer = std::move(onAnswer_);
    EndQuestion();
    if (onAnswer) Post([onAnswer = std::move(onAnswer), index] { onAnswer(index); });
    // The next question waiting, if any.
    AskNext();
  }

  void EndQuestion() {
    asking_ = false;
    onAnswer_ = nullptr;
    for (HWND button : answers_) ::DestroyWindow(button);
    answers_.clear();
    Layout();
    if (HWND focus = FirstFocus()) ::SetFocus(focus);
  }

  void Post(std::function<void()> call) {
    posted_.push_back(std::move(call));
    ::PostMessageW(window_, kDeliverMessage, 0, 0);
  }

  void Deliver() {
    if (posted_.empty()) return;
    auto call = std::move(posted_.front());
    posted_.pop_front();
    // No exception may cross the window procedure into the system.
    try {
      call();  // may close and destroy this face: nothing of it is used after
    } catch (const std::exception& e) {
      ::MessageBoxW(nullptr, Widen(e.what()).c_str(), L"Error", MB_OK | MB_ICONERROR);
    } catch (...) {
      ::MessageBoxW(nullptr, L"Unknown error", L"Error", MB_OK | MB_ICONERROR);
    }
  }

  HWND window_ = nullptr;
  std::function<void(const WizardEvent&)> onEvent_;
  WizardPage page_;
  bool hasPage_ = false;
  unsigned generation_ = 0;
  bool updating_ = false;
  UINT dpi_ = 96;
  int baseX_ = 6, baseY_ = 13;
  HFONT font_ = nullptr, headingFont_ = nullptr;
  HWND heading_ = nullptr, text_ = nullptr, longText_ = nullptr, list_ = nullptr, detail_ = nullptr;
  HWND document_ = nullptr, fieldLabel_ = nullptr, field_ = nullptr, note_ = nullptr, link_ = nullptr;
  HWND browse_ = nullptr;
  HWND installLabel_ = nullptr, installBar_ = nullptr, downloadLabel_ = nullptr, downloadBar_ = nullptr;
  HWND question_ = nullptr, rule_ = nullptr, extra_ = nullptr, back_ = nullptr, next_ = nullptr, cancel_ = nullptr;
  bool linkIsSysLink_ = false;
  std::vector<HWND> items_, itemNotes_, answers_;
  std::vector<int> itemTops_, itemHeights_, itemLefts_, itemWidths_, noteHeights_;
  int listScroll_ = 0, listLimit_ = 0;
  bool asking_ = false;
  struct Question {
    std::string text;
    std::vector<std::string> answers;
    int defaultAnswer = 0;
    std::function<void(int)> onAnswer;
  };
  std::deque<Question> waiting_;
  int askDefault_ = 0;
  std::vector<std::string> askAnswers_;
  std::function<void(int)> onAnswer_;
  std::deque<std::function<void()>> posted_;
};

NativeWizardFace* FaceOf(HWND window) {
  return static_cast<NativeWizardFace*>(::GetPropW(window, kFaceProperty));
}

LRESULT CALLBACK WizardWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (NativeWizardFace* face = FaceOf(window)) return face->Handle(window, message, wParam, lParam);
  return ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK ListWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (NativeWizardFace* face = FaceOf(window)) return face->HandleList(window, message, wParam, lParam);
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

UINT WindowDpi(HWND window) {
  if (window && Dpi().getDpiForWindow) {
    UINT dpi = Dpi().getDpiForWindow(window);
    if (dpi > 0) return dpi;
  }
  return SystemDpi();
}

LOGFONTW WizardFont(UINT dpi, WizardFontRole role) {
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  bool got = false;
  if (Dpi().systemParametersInfoForDpi) {
    got = Dpi().systemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0, dpi) != 0;
  }
  if (!got) {
    got = ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0) != 0;
    if (!got) {
      // A system older than the structure's last member.
      metrics.cbSize = static_cast<UINT>(offsetof(NONCLIENTMETRICSW, lfMessageFont) + sizeof(LOGFONTW));
      got = ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0) != 0;
    }
    // The system's font is at the system's DPI.
    if (got) metrics.lfMessageFont.lfHeight = ::MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi),
                                                       static_cast<int>(SystemDpi()));
  }
  LOGFONTW font = metrics.lfMessageFont;
  if (!got) {
    font = LOGFONTW{};
    font.lfHeight = -::MulDiv(9, static_cast<int>(dpi), 72);
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(font.lfFaceName, L"Tahoma", LF_FACESIZE);
  }
  if (role == WizardFontRole::Heading) {
    font.lfHeight = font.lfHeight * 5 / 4;
    font.lfWeight = FW_BOLD;
  }
  return font;
}

int WizardCheckRoom(UINT dpi) {
  // The box and the space after it, as the button control draws them.
  return ::MulDiv(20, static_cast<int>(dpi), 96);
}

HWND OpenWizardWindow() { return g_openWizard; }

std::unique_ptr<platform::IWizardFace> MakeNativeWizardFace() { return std::make_unique<NativeWizardFace>(); }

}  // namespace vt::win32
