// The program's own wizard as the system shows it: a window of pages on
// Windows, a terminal screen on the host. What the pages say, which page
// comes next and what the core is asked is decided once, by the wizard flow
// of the core; a face only shows the page it is given and reports what the
// person did. Everything here runs on the main thread: events reach the flow
// from the main thread's message loop (IUserInterface::ProcessNextMessage).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vt::platform {

enum class WizardPageKind {
  Welcome,      // caption, annotation, version, what's-new link
  Operation,    // modify, repair, remove or update (options)
  Products,     // products and their demos/sources choices (check boxes)
  Licence,      // one licence agreement: its text and an accept check box
  Destination,  // the installation folder (a field)
  Checks,       // validation and the programs to close (a list)
  Progress,     // the install bar and the download bar
  Finish,       // success or the errors; log, demos, tools choices
  Error,        // a critical error: the wizard can only close
};

// One entry of a page's list: a check box, or an option when the page's
// list is exclusive (exactly one is checked).
struct WizardItem {
  std::string text;
  std::string detail;  // shown with the focused entry: a description, or why it is disabled
  bool checked = false;
  bool enabled = true;
  int level = 0;  // indentation: 0 an entry, 1 a choice that belongs to the entry above
};

// A progress bar. `value` and `maximum` are in any unit; the label says
// what the bar shows ("Downloading 1.5 of 3.0 MB").
struct WizardBar {
  bool visible = false;
  std::string label;
  int64_t value = 0;
  int64_t maximum = 0;
};

struct WizardPage {
  WizardPageKind kind = WizardPageKind::Welcome;
  std::string title;  // the page's heading
  std::string text;   // the page's text; paragraphs are separated by "\n"
  std::vector<WizardItem> items;
  bool exclusive = false;
  std::string document;  // a long text in a scrolling box (a licence), empty: none
  bool hasField = false;  // an editable line (the destination folder)
  std::string fieldLabel;
  std::string field;
  std::string note;  // a warning shown apart from the text (little free space), empty: none
  WizardBar install;
  WizardBar download;
  std::string link;      // an address the person may open, empty: none
  std::string linkText;  // the link's words
  // Buttons: Back, Next (its words: "Next", "Install", "Finish", "Close";
  // empty: no Next button), an extra one (such as "Save log..."; empty: none)
  // and Cancel.
  bool canBack = false;
  std::string nextText = "Next";
  bool nextEnabled = true;
  std::string extraText;
  bool canCancel = true;
};

enum class WizardInput {
  Back,
  Next,
  Cancel,       // the Cancel button, Escape, or closing the window
  Extra,        // the extra button
  ItemToggled,  // `item`: the entry the person checked or cleared (or chose)
  FieldEdited,  // `text`: the field's new text
  OpenLink,     // the page's link
  Stop,         // the wizard must end now, without asking (a hung-up terminal, a request to end the program)
};

struct WizardEvent {
  WizardInput input = WizardInput::Next;
  int item = -1;
  std::string text;
};

class IWizardFace {
 public:
  virtual ~IWizardFace() = default;
  // Shows the wizard's window (or takes the terminal) with the caption; the
  // person's inputs go to `onEvent` from then on. The handle of the main
  // window (0 where there are no windows).
  virtual uintptr_t Open(const std::string& caption, std::function<void(const WizardEvent&)> onEvent) = 0;
  // Shows a page in place of the one shown.
  virtual void ShowPage(const WizardPage& page) = 0;
  // Updates only the bars of the progress page (called often).
  virtual void ShowBars(const WizardBar& install, const WizardBar& download) = 0;
  // Asks a question over the page; the index of the chosen answer goes to
  // `onAnswer` later, from the message loop. Enter chooses the answer
  // `defaultAnswer`; closing the question chooses the last answer. A
  // question asked while another one is open waits until that one is
  // answered.
  virtual void Ask(const std::string& text, const std::vector<std::string>& answers, int defaultAnswer,
                   std::function<void(int)> onAnswer) = 0;
  // Asks where to save a file (the log), starting from `suggested`; the
  // chosen path, or nothing when the person cancels, goes to `onChosen`.
  virtual void AskSavePath(const std::string& suggested,
                           std::function<void(std::optional<std::string>)> onChosen) = 0;
  // Opens an http or https address in the browser; other addresses are not
  // opened. False when it could not be opened.
  virtual bool OpenAddress(const std::string& address) = 0;
  // Closes the window (gives the terminal back). No event comes after it.
  virtual void Close() = 0;
};

}  // namespace vt::platform
