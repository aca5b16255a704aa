#include "platform/host/terminal_wizard.h"

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <stdexcept>
#include <vector>

#include "platform/common/utf.h"
#include "platform/host/host_ui.h"

namespace vt::host {

using platform::WizardBar;
using platform::WizardEvent;
using platform::WizardInput;
using platform::WizardPage;

namespace {

std::u32string Decode(const std::string& text) {
  std::u32string result;
  for (size_t i = 0; i < text.size();) result += utf::DecodeUtf8(text, i);
  return result;
}

std::string Encode(const std::u32string& text) {
  std::string result;
  for (char32_t c : text) utf::AppendUtf8(result, c);
  return result;
}

int CharWidth(char32_t c) {
  const int width = wcwidth(static_cast<wchar_t>(c));
  return width < 0 ? 1 : width;
}

int Width(const std::u32string& text) {
  int width = 0;
  for (char32_t c : text) width += CharWidth(c);
  return width;
}

// The text broken into lines of at most `width` columns: at spaces, and
// inside a word only when the word alone is longer than a line.
std::vector<std::string> Wrap(const std::string& text, int width) {
  std::vector<std::string> lines;
  width = std::max(width, 8);
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    const std::u32string paragraph = Decode(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    std::u32string line;
    int lineWidth = 0;
    size_t i = 0;
    bool any = false;
    while (i < paragraph.size()) {
      size_t wordEnd = paragraph.find(U' ', i);
      if (wordEnd == std::u32string::npos) wordEnd = paragraph.size();
      std::u32string word = paragraph.substr(i, wordEnd - i);
      i = wordEnd + 1;
      int wordWidth = Width(word);
      if (lineWidth > 0 && lineWidth + 1 + wordWidth > width) {
        lines.push_back(Encode(line));
        any = true;
        line.clear();
        lineWidth = 0;
      }
      while (wordWidth > width) {  // a word longer than a line
        std::u32string piece;
        int pieceWidth = 0;
        size_t k = 0;
        while (k < word.size() && pieceWidth + CharWidth(word[k]) <= width - lineWidth - (lineWidth ? 1 : 0))
          pieceWidth += CharWidth(word[k]), piece += word[k++];
        if (piece.empty()) {
          lines.push_back(Encode(line));
          line.clear();
          lineWidth = 0;
          continue;
        }
        if (lineWidth) line += U' ';
        line += piece;
        lines.push_back(Encode(line));
        any = true;
        line.clear();
        lineWidth = 0;
        word = word.substr(k);
        wordWidth = Width(word);
      }
      if (lineWidth > 0) {
        line += U' ';
        ++lineWidth;
      }
      line += word;
      lineWidth += wordWidth;
    }
    if (!line.empty() || !any) lines.push_back(Encode(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

void Put(int row, int col, const std::string& text, attr_t attributes = A_NORMAL) {
  if (row < 0 || row >= LINES || col >= COLS) return;
  attron(attributes);
  mvaddnstr(row, col, text.c_str(), static_cast<int>(text.size()));
  attroff(attributes);
}

bool IsWebAddress(const std::string& address) {
  return address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
}

// The signal the wizard caught last, and the messages whose wait it ends.
std::atomic<int> g_caught{0};
std::atomic<HostUserInterface*> g_ui{nullptr};
const int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];

void OnSignal(int signal) {
  g_caught = signal;
  if (HostUserInterface* ui = g_ui) ui->WakeFromSignal();
}

void CatchSignals(HostUserInterface& ui) {
  g_ui = &ui;
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < 3; ++i) sigaction(kCaughtSignals[i], &action, &g_previous[i]);
}

void ReleaseSignals() {
  for (size_t i = 0; i < 3; ++i) sigaction(kCaughtSignals[i], &g_previous[i], nullptr);
  g_ui = nullptr;
}

class TerminalWizard : public platform::IWizardFace {
 public:
  explicit TerminalWizard(HostUserInterface& ui) : ui_(ui) {}
  ~TerminalWizard() override { Close(); }

  uintptr_t Open(const std::string& caption, std::function<void(const WizardEvent&)> onEvent) override {
    std::setlocale(LC_CTYPE, "");
    // Our own handlers before the curses library's: it would end the
    // process on an interrupt or a request to end, in the middle of the
    // operation. Ctrl-C asks as Escape does; an end request or a hung-up
    // terminal ends the wizard through its flow, which stops the operation.
    CatchSignals(ui_);
    screen_ = newterm(nullptr, stdout, stdin);
    if (!screen_) throw std::runtime_error("the terminal cannot be used for the wizard");
    set_term(screen_);
    open_ = true;
    caption_ = caption;
    onEvent_ = std::move(onEvent);
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    ui_.SetInput(STDIN_FILENO, [this](bool hangup) { Input(hangup); });
    Draw();
    return 0;
  }

  void ShowPage(const WizardPage& page) override {
    // The same page shown again (an entry checked): the focus stays.
    const bool samePage =
        shown_ && page.kind == page_.kind && page.title == page_.title && page.items.size() == page_.items.size();
    const Target focused = targets_.empty() ? Target::Next : targets_[focus_];
    page_ = page;
    shown_ = true;
    if (!samePage || Encode(field_) != page.field) {
      field_ = Decode(page.field);
      fieldCursor_ = field_.size();
    }
    targets_.clear();
    if (!page_.items.empty()) targets_.push_back(Target::List);
    if (page_.hasField) targets_.push_back(Target::Field);
    if (!page_.link.empty()) targets_.push_back(Target::Link);
    if (page_.canBack) targets_.push_back(Target::Back);
    if (!page_.nextText.empty()) targets_.push_back(Target::Next);
    if (!page_.extraText.empty()) targets_.push_back(Target::Extra);
    if (page_.canCancel) targets_.push_back(Target::Cancel);
    if (targets_.empty()) targets_.push_back(Target::None);
    if (samePage) {
      auto found = std::find(targets_.begin(), targets_.end(), focused);
      focus_ = found == targets_.end() ? 0 : static_cast<size_t>(found - targets_.begin());
      cursor_ = std::min(cursor_, std::max<int>(0, static_cast<int>(page_.items.size()) - 1));
    } else {
      cursor_ = 0;
      scroll_ = 0;
      // The first thing to do on the page: its list, its field, or Next.
      focus_ = 0;
      if (page_.items.empty() && !page_.hasField) {
        auto next = std::find(targets_.begin(), targets_.end(), page_.nextText.empty() ? Target::Cancel : Target::Next);
        if (next != targets_.end()) focus_ = static_cast<size_t>(next - targets_.begin());
      }
      if (!page_.items.empty() && page_.exclusive)
        for (size_t i = 0; i < page_.items.size(); ++i)
          if (page_.items[i].checked) cursor_ = static_cast<int>(i);
    }
    reveal_ = true;
    Draw();
  }

  void ShowBars(const WizardBar& install, const WizardBar& download) override {
    page_.install = install;
    page_.download = download;
    Draw();
  }

  void Ask(const std::string& text, const std::vector<std::string>& answers, int defaultAnswer,
           std::function<void(int)> onAnswer) override {
    Modal modal;
    modal.text = text;
    modal.answers = answers.empty() ? std::vector<std::string>{"OK"} : answers;
    modal.choice = std::clamp(defaultAnswer, 0, static_cast<int>(modal.answers.size()) - 1);
    modal.onAnswer = std::move(onAnswer);
    // A question asked while another is open waits behind it.
    modals_.insert(modals_.begin(), std::move(modal));
    Draw();
  }

  void AskSavePath(const std::string& suggested,
                   std::function<void(std::optional<std::string>)> onChosen) override {
    Modal modal;
    modal.text = "Save the log as:";
    modal.answers = {"Save", "Cancel"};
    modal.savePath = true;
    modal.field = Decode(suggested);
    modal.fieldCursor = modal.field.size();
    modal.onChosen = std::move(onChosen);
    modals_.insert(modals_.begin(), std::move(modal));
    Draw();
  }

  bool OpenAddress(const std::string& address) override {
    // A terminal has no browser to hand the address to; the flow shows it.
    (void)IsWebAddress(address);
    return false;
  }

  void Close() override {
    if (!open_) return;
    open_ = false;
    ui_.SetInput(-1, nullptr);
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
    ReleaseSignals();
  }

 private:
  enum class Target { None, List, Field, Link, Back, Next, Extra, Cancel };
  struct Modal {
    std::string text;
    std::vector<std::string> answers;
    std::function<void(int)> onAnswer;
    bool savePath = false;
    std::u32string field;
    size_t fieldCursor = 0;
    std::function<void(std::optional<std::string>)> onChosen;
    int choice = 0;
    int scroll = 0;
  };
  struct Line {
    std::string text;
    attr_t attributes = A_NORMAL;
    int indent = 1;
    Target target = Target::None;
    int item = -1;
  };
  struct Button {
    Target target;
    std::string text;
    bool enabled;
    char key;
  };

  // --- Drawing ---------------------------------------------------------------

  std::vector<Line> Layout(int width) const {
    std::vector<Line> lines;
    auto add = [&](const std::string& text, attr_t attributes, int indent, Target target = Target::None,
                   int item = -1) {
      for (const auto& line : Wrap(text, width - indent - 1)) lines.push_back(Line{line, attributes, indent, target, item});
    };
    // Paragraphs with a blank line between them.
    for (size_t start = 0; start < page_.text.size();) {
      size_t end = page_.text.find('\n', start);
      if (end == std::string::npos) end = page_.text.size();
      if (start > 0) lines.push_back(Line{});
      add(page_.text.substr(start, end - start), A_NORMAL, 1);
      start = end + 1;
    }
    if (!page_.note.empty()) {
      lines.push_back(Line{});
      add("! " + page_.note, A_BOLD, 1);
    }
    if (!page_.items.empty()) {
      lines.push_back(Line{});
      const bool listFocused = targets_[focus_] == Target::List;
      for (size_t i = 0; i < page_.items.size(); ++i) {
        const auto& item = page_.items[i];
        // The programs to close are names to read, not choices.
        std::string mark = page_.kind == platform::WizardPageKind::Checks ? "  - "
                           : page_.exclusive ? (item.checked ? "(*) " : "( ) ")
                                             : (item.checked ? "[x] " : item.enabled ? "[ ] " : "[-] ");
        attr_t attributes = item.enabled ? A_NORMAL : A_DIM;
        if (listFocused && static_cast<int>(i) == cursor_) attributes |= A_REVERSE;
        const int indent = 2 + 4 * item.level;
        const auto wrapped = Wrap(item.text, width - indent - 5);
        for (size_t k = 0; k < wrapped.size(); ++k)
          lines.push_back(Line{(k == 0 ? mark : std::string("    ")) + wrapped[k], attributes, indent, Target::List,
                               static_cast<int>(i)});
        if (static_cast<int>(i) == cursor_ && !item.detail.empty())
          add(item.detail, A_DIM, indent + 4, Target::List, static_cast<int>(i));
      }
    }
    if (page_.hasField) {
      lines.push_back(Line{});
      add(page_.fieldLabel, A_NORMAL, 1);
      lines.push_back(Line{std::string(), A_NORMAL, 1, Target::Field});  // drawn by DrawField
    }
    for (const WizardBar* bar : {&page_.install, &page_.download}) {
      if (!bar->visible) continue;
      lines.push_back(Line{});
      add(bar->label, A_NORMAL, 1);
      const int inner = std::max(10, width - 4);
      int filled = 0;
      if (bar->maximum > 0)
        filled = static_cast<int>(std::min<int64_t>(inner, bar->value * inner / bar->maximum));
      lines.push_back(Line{"[" + std::string(filled, '#') + std::string(inner - filled, '.') + "]", A_NORMAL, 1});
    }
    if (!page_.link.empty()) {
      lines.push_back(Line{});
      const attr_t attributes = targets_[focus_] == Target::Link ? A_REVERSE : A_UNDERLINE;
      add((page_.linkText.empty() ? std::string() : page_.linkText + ": ") + page_.link, attributes, 1, Target::Link);
    }
    if (!page_.document.empty()) {
      lines.push_back(Line{});
      lines.push_back(Line{std::string(static_cast<size_t>(std::max(1, width - 2)), '-'), A_DIM, 1});
      std::string document = page_.document;
      document.erase(std::remove(document.begin(), document.end(), '\r'), document.end());
      add(document, A_NORMAL, 1);
      lines.push_back(Line{std::string(static_cast<size_t>(std::max(1, width - 2)), '-'), A_DIM, 1});
    }
    return lines;
  }

  std::vector<Button> Buttons() const {
    std::vector<Button> buttons;
    if (page_.canBack) buttons.push_back({Target::Back, "Back", true, 0});
    if (!page_.nextText.empty()) buttons.push_back({Target::Next, page_.nextText, page_.nextEnabled, 0});
    if (!page_.extraText.empty()) buttons.push_back({Target::Extra, page_.extraText, true, 0});
    if (page_.canCancel) buttons.push_back({Target::Cancel, "Cancel", true, 0});
    // Hot keys: the first letter of each button's words that no button
    // before it took (Next first, so that it keeps its own).
    std::string used;
    std::vector<size_t> order;
    for (size_t i = 0; i < buttons.size(); ++i)
      if (buttons[i].target == Target::Next) order.insert(order.begin(), i);
      else order.push_back(i);
    for (size_t index : order)
      for (char c : buttons[index].text) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower >= 'a' && lower <= 'z' && used.find(lower) == std::string::npos) {
          buttons[index].key = lower;
          used += lower;
          break;
        }
      }
    return buttons;
  }

  // The keys' help in `width` columns: every key in words when it fits,
  // else the shorter form, else the keys that matter most.
  static std::string HelpLine(int width) {
    struct Hint {
      const char* key;
      const char* word;
      int rank;  // the lowest is dropped first
    };
    const Hint hints[] = {{"Tab", "move", 2}, {"Arrows", "choose", 0}, {"Space", "check", 1},
                          {"Enter", "go on", 4}, {"Esc", "cancel", 3}};
    for (int dropped = 0; dropped <= 3; ++dropped) {
      for (bool spacious : {true, false}) {
        std::string line;
        for (const Hint& hint : hints) {
          if (hint.rank < dropped) continue;
          if (!line.empty()) line += spacious ? "  " : " ";
          line += std::string(hint.key) + (spacious ? ": " : ":") + hint.word;
        }
        if (static_cast<int>(line.size()) <= width) return line;
      }
    }
    return "Enter:go on Esc:cancel";
  }

  int BodyTop(int width) const {
    return static_cast<int>(Wrap(caption_, width - 2).size() + 1 + Wrap(page_.title, width - 2).size() + 1);
  }

  void Draw() {
    if (!open_) return;
    erase();
    const int width = COLS, height = LINES;
    if (width < 30 || height < 12) {
      Put(0, 0, "Enlarge the terminal");
      Put(1, 0, "to see the setup.");
      refresh();
      return;
    }
    int row = 0;
    for (const auto& line : Wrap(caption_, width - 2)) {
      attron(A_REVERSE);
      mvhline(row, 0, ' ', width);
      attroff(A_REVERSE);
      Put(row++, 1, line, A_REVERSE);
    }
    ++row;
    for (const auto& line : Wrap(page_.title, width - 2)) Put(row++, 1, line, A_BOLD);
    const int bodyTop = row + 1;
    const int bodyHeight = std::max(1, height - 3 - bodyTop);
    const std::vector<Line> lines = Layout(width);
    const int total = static_cast<int>(lines.size());
    if (reveal_) {
      // Scrolls so that the focused entry, field or link shows.
      reveal_ = false;
      const Target target = targets_[focus_];
      int first = -1, last = -1;
      for (int i = 0; i < total; ++i)
        if (lines[static_cast<size_t>(i)].target == target &&
            (target != Target::List || lines[static_cast<size_t>(i)].item == cursor_)) {
          if (first < 0) first = i;
          last = i;
        }
      if (first >= 0) {
        if (last - scroll_ >= bodyHeight) scroll_ = last - bodyHeight + 1;
        if (first < scroll_) scroll_ = first;
      }
    }
    scroll_ = std::max(0, std::min(scroll_, total - bodyHeight));
    int fieldRow = -1;
    for (int i = 0; i < bodyHeight && scroll_ + i < total; ++i) {
      const Line& line = lines[static_cast<size_t>(scroll_ + i)];
      if (line.target == Target::Field) {
        fieldRow = bodyTop + i;
        DrawField(fieldRow, 2, width - 4, field_, fieldCursor_, targets_[focus_] == Target::Field);
      } else {
        Put(bodyTop + i, line.indent, line.text, line.attributes);
      }
    }
    // Both hints side by side: the short words when the long ones would meet.
    const bool shortHints = width < 2 * 21 + 1;
    if (scroll_ > 0) Put(height - 3, 1, shortHints ? "^ more (PgUp)" : "^ more above (PgUp)", A_DIM);
    if (scroll_ + bodyHeight < total)
      Put(height - 3, width - (shortHints ? 15 : 21), shortHints ? "v more (PgDn)" : "v more below (PgDn)", A_DIM);

    const std::vector<Button> buttons = Buttons();
    // "[ Next ]  " each; narrow terminals get "[Next] " so that the last
    // button ends inside its row.
    int length = 0;
    for (const auto& button : buttons) length += static_cast<int>(button.text.size()) + 6;
    const bool tight = length > width - 1;
    if (tight) {
      length = 0;
      for (const auto& button : buttons) length += static_cast<int>(button.text.size()) + 3;
    }
    int col = std::max(1, width - length);
    for (const auto& button : buttons) {
      const bool focused = targets_[focus_] == button.target;
      attr_t attributes = button.enabled ? A_NORMAL : A_DIM;
      if (focused) attributes |= A_REVERSE;
      Put(height - 2, col, tight ? "[" : "[ ", attributes);
      col += tight ? 1 : 2;
      bool underlined = false;  // the first of the hot key's letters only
      for (char c : button.text) {
        const bool hot = !underlined && button.key && std::tolower(static_cast<unsigned char>(c)) == button.key;
        underlined = underlined || hot;
        Put(height - 2, col++, std::string(1, c), attributes | (hot && button.enabled ? A_UNDERLINE : A_NORMAL));
      }
      Put(height - 2, col, tight ? "]" : " ]", attributes);
      col += tight ? 2 : 4;
    }
    Put(height - 1, 1, HelpLine(width - 2), A_DIM);

    curs_set(0);
    if (!modals_.empty()) {
      DrawModal(modals_.back());
    } else if (fieldRow >= 0 && targets_[focus_] == Target::Field) {
      curs_set(1);
      move(fieldRow, 3 + std::min<int>(static_cast<int>(fieldCursor_), width - 6));
    }
    refresh();
  }

  // An editable line in a box; the part around the cursor shows when the
  // text is longer than the box.
  void DrawField(int row, int col, int width, const std::u32string& text, size_t cursor, bool focused) {
    const int inner = std::max(4, width - 2);
    size_t start = 0;
    if (static_cast<int>(cursor) >= inner) start = cursor - static_cast<size_t>(inner) + 1;
    const std::u32string shown = text.substr(start, static_cast<size_t>(inner));
    Put(row, col, "[", A_NORMAL);
    Put(row, col + 1, Encode(shown) + std::string(static_cast<size_t>(inner) - shown.size(), '_'),
        focused ? A_BOLD : A_NORMAL);
    Put(row, col + 1 + inner, "]", A_NORMAL);
    if (focused) move(row, col + 1 + static_cast<int>(cursor - start));
  }

  void DrawModal(Modal& modal) {
    const int width = std::min(COLS - 4, 70);
    const int left = (COLS - width) / 2;
    std::vector<std::string> lines = Wrap(modal.text, width - 4);
    const int extra = modal.savePath ? 2 : 0;
    const int room = std::max(1, LINES - 8 - extra);
    const int shownLines = std::min(static_cast<int>(lines.size()), room);
    modal.scroll = std::max(0, std::min(modal.scroll, static_cast<int>(lines.size()) - shownLines));
    const int height = shownLines + 4 + extra;
    const int top = std::max(0, (LINES - height) / 2);
    for (int r = 0; r < height; ++r) {
      mvhline(top + r, left, ' ', width);
    }
    mvaddch(top, left, ACS_ULCORNER);
    mvhline(top, left + 1, ACS_HLINE, width - 2);
    mvaddch(top, left + width - 1, ACS_URCORNER);
    mvaddch(top + height - 1, left, ACS_LLCORNER);
    mvhline(top + height - 1, left + 1, ACS_HLINE, width - 2);
    mvaddch(top + height - 1, left + width - 1, ACS_LRCORNER);
    mvvline(top + 1, left, ACS_VLINE, height - 2);
    mvvline(top + 1, left + width - 1, ACS_VLINE, height - 2);
    for (int i = 0; i < shownLines; ++i) Put(top + 1 + i, left + 2, lines[static_cast<size_t>(modal.scroll + i)]);
    if (shownLines < static_cast<int>(lines.size())) Put(top + height - 1, left + 2, " PgUp/PgDn: more ", A_DIM);
    int row = top + 1 + shownLines + 1;
    if (modal.savePath) {
      DrawField(row - 1, left + 2, width - 4, modal.field, modal.fieldCursor, false);
      row += 1;
    }
    int length = 0;
    for (const auto& answer : modal.answers) length += static_cast<int>(answer.size()) + 6;
    int col = left + std::max(2, (width - length) / 2);
    for (size_t i = 0; i < modal.answers.size(); ++i) {
      const attr_t attributes = static_cast<int>(i) == modal.choice ? A_REVERSE : A_NORMAL;
      Put(row, col, "[ " + modal.answers[i] + " ]", attributes);
      col += static_cast<int>(modal.answers[i].size()) + 6;
    }
    if (modal.savePath) {
      curs_set(1);
      const int inner = std::max(4, width - 6);
      const size_t start =
          static_cast<int>(modal.fieldCursor) >= inner ? modal.fieldCursor - static_cast<size_t>(inner) + 1 : 0;
      move(top + 1 + shownLines, left + 3 + static_cast<int>(modal.fieldCursor - start));
    }
  }

  // --- Keys --------------------------------------------------------------------

  void Input(bool hangup) {
    if (!open_) return;
    const int caught = g_caught.exchange(0);
    if (hangup || caught == SIGHUP || caught == SIGTERM) {
      // Nobody can answer any more, or the program is told to end: the
      // wizard ends now and stops the operation on its way.
      modals_.clear();
      Send(WizardInput::Stop);
      return;
    }
    if (caught == SIGINT) {
      // Ctrl-C: as Escape.
      if (!modals_.empty())
        Answer(static_cast<int>(modals_.back().answers.size()) - 1);
      else
        Send(WizardInput::Cancel);
      if (!open_) return;
    }
    wint_t key;
    int kind;
    while (open_ && (kind = wget_wch(stdscr, &key)) != ERR) {
      const bool special = kind == KEY_CODE_YES;
      if (special && key == KEY_RESIZE) {
        reveal_ = true;
        Draw();
        continue;
      }
      if (!modals_.empty())
        ModalKey(special, key);
      else
        PageKey(special, key);
    }
  }

  void Send(WizardInput input, int item = -1, const std::string& text = std::string()) {
    // The flow may show another page, ask, or close the wizard meanwhile.
    auto onEvent = onEvent_;
    onEvent(WizardEvent{input, item, text});
  }

  bool EditKey(bool special, wint_t key, std::u32string& field, size_t& cursor) {
    if (special) {
      switch (key) {
        case KEY_LEFT: if (cursor > 0) --cursor; return true;
        case KEY_RIGHT: if (cursor < field.size()) ++cursor; return true;
        case KEY_HOME: cursor = 0; return true;
        case KEY_END: cursor = field.size(); return true;
        case KEY_BACKSPACE:
          if (cursor > 0) field.erase(--cursor, 1);
          return true;
        case KEY_DC:
          if (cursor < field.size()) field.erase(cursor, 1);
          return true;
        default: return false;
      }
    }
    if (key == 127 || key == 8) {
      if (cursor > 0) field.erase(--cursor, 1);
      return true;
    }
    if (key >= 32) {
      field.insert(cursor++, 1, static_cast<char32_t>(key));
      return true;
    }
    return false;
  }

  void Answer(int index) {
    Modal modal = std::move(modals_.back());
    modals_.pop_back();
    Draw();
    if (modal.savePath) {
      if (modal.onChosen) modal.onChosen(index == 0 ? std::optional<std::string>(Encode(modal.field)) : std::nullopt);
    } else if (modal.onAnswer) {
      modal.onAnswer(index);
    }
    if (open_) Draw();
  }

  void ModalKey(bool special, wint_t key) {
    Modal& modal = modals_.back();
    const int count = static_cast<int>(modal.answers.size());
    if (!special && key == 27) return Answer(count - 1);
    if (!special && (key == '\r' || key == '\n')) return Answer(modal.savePath ? 0 : modal.choice);
    if (special && key == KEY_ENTER) return Answer(modal.savePath ? 0 : modal.choice);
    if (modal.savePath && EditKey(special, key, modal.field, modal.fieldCursor)) return Draw();
    if (!special && key == ' ') return Answer(modal.choice);
    if ((special && (key == KEY_RIGHT || key == KEY_DOWN)) || (!special && key == '\t'))
      modal.choice = (modal.choice + 1) % count;
    else if (special && (key == KEY_LEFT || key == KEY_UP || key == KEY_BTAB))
      modal.choice = (modal.choice + count - 1) % count;
    else if (special && key == KEY_NPAGE)
      modal.scroll += 5;
    else if (special && key == KEY_PPAGE)
      modal.scroll = std::max(0, modal.scroll - 5);
    else if (!special && key < 128 && std::isalpha(static_cast<int>(key))) {
      for (int i = 0; i < count; ++i)
        if (!modal.answers[static_cast<size_t>(i)].empty() &&
            std::tolower(static_cast<unsigned char>(modal.answers[static_cast<size_t>(i)][0])) ==
                std::tolower(static_cast<int>(key)))
          return Answer(i);
    }
    Draw();
  }

  void Press(Target target) {
    switch (target) {
      case Target::Back: Send(WizardInput::Back); break;
      case Target::Next:
        if (page_.nextEnabled) Send(WizardInput::Next);
        break;
      case Target::Extra: Send(WizardInput::Extra); break;
      case Target::Cancel: Send(WizardInput::Cancel); break;
      case Target::Link: Send(WizardInput::OpenLink); break;
      default: break;
    }
  }

  void MoveFocus(int step) {
    const int count = static_cast<int>(targets_.size());
    focus_ = static_cast<size_t>((static_cast<int>(focus_) + step + count) % count);
    reveal_ = true;
    Draw();
  }

  void PageKey(bool special, wint_t key) {
    const Target target = targets_[focus_];
    if (!special && key == 27) return Send(WizardInput::Cancel);
    if ((!special && key == '\t') || (special && key == KEY_BTAB)) return MoveFocus(special ? -1 : 1);
    const bool enter = (!special && (key == '\r' || key == '\n')) || (special && key == KEY_ENTER);
    const int bodyHeight = std::max(1, LINES - 3 - BodyTop(COLS) - 1);
    if (target == Target::Field) {
      if (enter) return Press(Target::Next);
      if (EditKey(special, key, field_, fieldCursor_)) {
        if (!special || key == KEY_BACKSPACE || key == KEY_DC) {
          page_.field = Encode(field_);
          Send(WizardInput::FieldEdited, -1, page_.field);
        }
        return Draw();
      }
    }
    if (special) {
      switch (key) {
        case KEY_UP:
        case KEY_DOWN: {
          const int step = key == KEY_UP ? -1 : 1;
          if (target == Target::List) {
            cursor_ = std::max(0, std::min(static_cast<int>(page_.items.size()) - 1, cursor_ + step));
            reveal_ = true;
            // Options: the one under the cursor is the one chosen.
            const auto& item = page_.items[static_cast<size_t>(cursor_)];
            if (page_.exclusive && !item.checked && item.enabled) {
              Send(WizardInput::ItemToggled, cursor_);
              return;
            }
          } else {
            scroll_ = std::max(0, scroll_ + step);
          }
          return Draw();
        }
        case KEY_LEFT:
        case KEY_RIGHT:
          if (target >= Target::Back) return MoveFocus(key == KEY_LEFT ? -1 : 1);
          return;
        case KEY_NPAGE: scroll_ += std::max(1, bodyHeight - 1); return Draw();
        case KEY_PPAGE: scroll_ = std::max(0, scroll_ - std::max(1, bodyHeight - 1)); return Draw();
        case KEY_HOME: scroll_ = 0; return Draw();
        case KEY_END: scroll_ = 1 << 20; return Draw();
        default: break;
      }
    }
    if (!special && key == ' ') {
      if (target == Target::List) {
        if (page_.items[static_cast<size_t>(cursor_)].enabled) Send(WizardInput::ItemToggled, cursor_);
        return;
      }
      return Press(target);
    }
    if (enter) return Press(target == Target::List || target == Target::None ? Target::Next : target);
    if (!special && key < 128 && std::isalpha(static_cast<int>(key))) {
      const char lower = static_cast<char>(std::tolower(static_cast<int>(key)));
      for (const auto& button : Buttons())
        if (button.key == lower) {
          // The focus stays where it is: Enter keeps going on.
          if (!button.enabled) return;
          return Press(button.target);
        }
    }
  }

  HostUserInterface& ui_;
  SCREEN* screen_ = nullptr;
  bool open_ = false;
  bool shown_ = false;
  std::string caption_;
  std::function<void(const WizardEvent&)> onEvent_;
  WizardPage page_;
  std::vector<Target> targets_{Target::None};
  size_t focus_ = 0;
  int cursor_ = 0;
  int scroll_ = 0;
  bool reveal_ = false;
  std::u32string field_;
  size_t fieldCursor_ = 0;
  std::vector<Modal> modals_;
};

}  // namespace
}  // namespace vt::host

// Last: its capability macros (lines, columns, buttons, ...) would clash
// with the names above.
#include <ncursesw/term.h>

namespace vt::host {

std::unique_ptr<platform::IWizardFace> CreateTerminalWizard(HostUserInterface& ui, std::string& reason) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    reason = "standard input and output are not a terminal, so the wizard cannot be shown";
    return nullptr;
  }
  int error = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) {
    const char* term = getenv("TERM");
    reason = std::string("the terminal type \"") + (term ? term : "") + "\" is not known, so the wizard cannot be shown";
    return nullptr;
  }
  del_curterm(cur_term);
  return std::make_unique<TerminalWizard>(ui);
}

}  // namespace vt::host
