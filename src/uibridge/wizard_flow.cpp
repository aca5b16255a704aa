/*
 * Runs the setup wizard as a sequence of steps, each drawn by filling one page description and
 * handing it to the window face. Input comes in through OnEvent, which leads to Next, Back, Cancel
 * or a page's items; these ask the core for data, pass choices on to it and redraw. Once the
 * operation has started, the core calls back with progress, questions and the end, and progress
 * that arrives after closing or on another step is dropped. The order of operation type, products,
 * licences, destination and checks matters, since later pages build on choices the core already
 * holds.
 */
#include "uibridge/wizard_flow.h"

#include <algorithm>
#include <exception>

#include "actions/processes.h"
#include "config/xml_values.h"
#include "platform/platform.h"
#include "uibridge/transfer_to_core.h"

namespace vt::uibridge {

using platform::InstallType;
using platform::WizardEvent;
using platform::WizardInput;
using platform::WizardItem;
using platform::WizardPageKind;

namespace {

// The English texts. A locale's "key=value" lines replace single entries;
// %1, %2, ... stand for the values a text is given.
const struct {
  // Some keys are put together in the code, such as "progress." or "checks.ready." plus the word
  // from OperationWord, or an operation's key plus ".detail". A key renamed here must be renamed
  // there too, since Get shows the key itself when it finds no text.
  const char* key;
  const char* text;
} kEnglish[] = {
    {"button.next", "Next"},
    {"button.install", "Install"},
    {"button.modify", "Modify"},
    {"button.repair", "Repair"},
    {"button.remove", "Remove"},
    {"button.update", "Update"},
    {"button.retry", "Retry"},
    {"button.finish", "Finish"},
    {"button.close", "Close"},
    {"button.savelog", "Save log..."},
    {"answer.yes", "Yes"},
    {"answer.no", "No"},
    {"answer.retry", "Retry"},
    {"answer.abort", "Abort"},
    {"answer.ok", "OK"},
    {"welcome.title", "Welcome to the setup of %1"},
    {"welcome.title.several", "Welcome to the setup"},
    {"welcome.products", "This setup holds: %1"},
    {"welcome.version", "Version %1"},
    {"welcome.next", "Choose Next to continue, or Cancel to leave the setup without changing anything."},
    {"welcome.whatsnew", "What's new in this version"},
    {"operation.title", "Installed products"},
    {"operation.text", "Products of this setup are installed on this computer. What do you want to do?"},
    {"operation.modify", "Modify: add or remove products"},
    {"operation.modify.detail", "Choose the products to keep or to add; the products you clear are removed."},
    {"operation.repair", "Repair: install the files of the installed products again"},
    {"operation.repair.detail", "Restores missing or damaged files and settings of the installed products."},
    {"operation.remove", "Remove: uninstall the products"},
    {"operation.remove.detail", "Removes the installed products and their files from this computer."},
    {"operation.update", "Update: replace the older version with this one"},
    {"operation.update.detail", "Installs this version in place of the older one that is installed."},
    {"products.title", "Products"},
    {"products.text", "Choose the products to install."},
    {"products.size", "Download size: %1 MB"},
    {"products.installed", "%1 (installed)"},
    {"products.demos", "Install the demos"},
    {"products.demos.detail", "Demo programs with their source code, in the common documents folder."},
    {"products.sources", "Install the source code"},
    {"products.sources.detail", "The source code of the libraries, below the installation folder."},
    {"products.none", "Choose at least one product."},
    {"licence.title", "Licence agreement: %1"},
    {"licence.text", "Read the licence agreement. You must accept it to install."},
    {"licence.accept", "I accept the terms of the licence agreement"},
    {"destination.title", "Destination folder"},
    {"destination.text", "Setup installs the products into this folder. To use another one, type its full path."},
    {"destination.label", "Folder:"},
    {"destination.free", "Free space on %1: %2 GB"},
    {"destination.few", "Only %1 GB are free on this drive; the installation may need more."},
    {"destination.empty", "Type the folder to install to."},
    {"destination.relative", "Type a full path, such as C:\\Program Files\\Vantrel."},
    {"destination.failed", "This folder cannot be used: %1"},
    {"destination.characters", "A folder name cannot hold any of these characters: < > : \" | ? *"},
    {"destination.nodrive", "The drive %1 does not exist on this computer. Type a folder on a drive it has."},
    {"destination.noshare", "The network folder %1 cannot be reached."},
    {"destination.file", "%1 is a file, not a folder. Type the name of a folder."},
    {"destination.unwritable", "Setup cannot write to %1. Choose a folder you are allowed to change."},
    {"checks.title", "Checking"},
    {"checks.running", "Setup checks this computer before it starts. Please wait."},
    {"checks.ready.title", "Ready to begin"},
    {"checks.blocked", "Close these programs, then choose Retry:"},
    {"checks.ready.install", "Setup is ready to install the products."},
    {"checks.ready.modify", "Setup is ready to change the installed products."},
    {"checks.ready.repair", "Setup is ready to repair the installed products."},
    {"checks.ready.remove", "Setup is ready to remove the installed products."},
    {"checks.ready.update", "Setup is ready to update the installed products."},
    {"checks.products", "Products: %1"},
    {"checks.add", "To add: %1"},
    {"checks.keep", "To keep: %1"},
    {"checks.drop", "To remove: %1"},
    {"checks.folder", "Folder: %1"},
    {"checks.failed", "The check failed: %1"},
    {"progress.title", "Working"},
    {"progress.install", "Setup installs the products. This may take a few minutes."},
    {"progress.modify", "Setup changes the installed products. This may take a few minutes."},
    {"progress.repair", "Setup repairs the installed products. This may take a few minutes."},
    {"progress.remove", "Setup removes the products. This may take a few minutes."},
    {"progress.update", "Setup updates the products. This may take a few minutes."},
    {"progress.bar", "Progress: %1%"},
    {"progress.waiting", "Progress: checking the setup file"},
    {"progress.download", "Downloading %1 of %2 MB"},
    {"progress.cancel",
     "Do you want to stop the setup? It stops at its next step. Nothing it has done so far is undone: the files "
     "and settings it has written stay. To complete the operation, run the setup again; to take away what it has "
     "installed, run it again and choose Remove."},
    {"progress.ended", "The setup had already ended when you chose to stop it, so nothing was stopped."},
    {"leave.question", "Do you want to leave the setup? Nothing has been changed on this computer."},
    {"progress.retry",
     "The download failed several times. Check the connection to the Internet, then choose Retry, or Abort to "
     "stop."},
    {"progress.localfile", "A file of the setup could not be read. Choose Retry to try again, or Abort to stop."},
    {"finish.title", "Setup complete"},
    {"finish.install", "The products were installed."},
    {"finish.modify", "The installed products were changed."},
    {"finish.repair", "The installed products were repaired."},
    {"finish.remove", "The products were removed."},
    {"finish.update", "The products were updated."},
    {"finish.failed.title", "Setup did not complete"},
    {"finish.failed", "Setup ended with these errors:"},
    {"finish.demo", "Run the demo: %1"},
    {"finish.pellbrook", "Start the Pellbrook tools"},
    {"finish.restart", "Some files were in use: they are removed when the computer restarts. Restart the computer to finish."},
    {"finish.getstarted", "Getting started"},
    {"finish.logsaved", "The log was saved to %1"},
    {"finish.lognotsaved", "The log could not be saved: %1"},
    {"finish.demofailed", "The demo could not be started: %1"},
    {"finish.notstarted",
     "%1 was not started: setup could not start it as the user of this desktop, and it does not start programs "
     "with its administrator rights. Start it yourself from its folder: %2"},
    {"error.title", "Setup cannot continue"},
    {"link.failed", "The address could not be opened here. Open it in a browser: %1"},
    {"error.unexpected", "An unexpected error occurred: %1"},
};

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// A full Windows path: a drive with its root, or a network share.
bool IsFullPath(const std::string& path) {
  // Setting bit 0x20 turns a capital letter into the small one, "C" (0x43) into "c" (0x63), so one
  // range test covers both. The third character must be a separator: "C:" and "C:Tools" are
  // refused, as they depend on the drive's current folder. An empty path gives 0 and fails the
  // test.
  const char drive = static_cast<char>(path.empty() ? 0 : path[0] | 0x20);
  if (path.size() >= 3 && drive >= 'a' && drive <= 'z' && path[1] == ':' &&
      (path[2] == '\\' || path[2] == '/'))
    return true;
  return path.size() > 2 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\';
}

// The root of a full path: "C:\" or "\\server\share\".
std::string PathRoot(const std::string& path) {
  // The path must have passed IsFullPath, as its second character is read unchecked.
  // "C:/Tools/App" gives "C:\" and "\\server\share\dir" gives "\\server\share\". For a share typed
  // without a last backslash the root is one character longer than the path, so the loops that
  // walk on from root.size() do not run.
  if (path[1] == ':') return path.substr(0, 2) + "\\";
  const size_t share = path.find_first_of("\\/", 2);
  if (share == std::string::npos) return path + "\\";
  const size_t end = path.find_first_of("\\/", share + 1);
  return (end == std::string::npos ? path : path.substr(0, end)) + "\\";
}

// An http or https address without blanks or quotes: what the shell may
// hand to the browser.
bool IsWebAddress(const std::string& address) {
  std::string lower = address;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) return false;
  return address.find_first_of(" \t\r\n\"") == std::string::npos;
}

// A size for the pages: megabytes with one decimal, the one format of every
// size the wizard shows.
std::string Megabytes(int64_t bytes) {
  // Tenths are cut, not rounded: 1572864 bytes give 15 tenths and show as "1.5", and 1.99 MB shows
  // as "1.9". Multiplying by ten has to come before the division, which would otherwise lose the
  // decimal.
  const int64_t tenths = bytes * 10 / 1048576;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

TWizardTexts::TWizardTexts() {
  for (const auto& entry : kEnglish) texts_[entry.key] = entry.text;
}

void TWizardTexts::Override(const std::vector<uint8_t>& bytes) {
  // Reads text with or without a UTF-8 byte order mark. Empty lines, lines starting with "#",
  // lines without "=" and unknown keys are passed over; a key given twice keeps its last value.
  // The first "=" parts key from value, so the value may hold more of them.
  std::string text(bytes.begin(), bytes.end());
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = Trimmed(line.substr(0, equals));
    auto known = texts_.find(key);
    if (known == texts_.end()) continue;
    std::string value;
    const std::string raw = Trimmed(line.substr(equals + 1));
    for (size_t i = 0; i < raw.size(); ++i) {
      // A backslash followed by n becomes a line break; any other backslash stays as it is. A
      // translated text therefore cannot show these two characters literally, and a sample path in
      // it must not have a folder that begins with a small n.
      if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'n') {
        value += '\n';
        ++i;
      } else {
        value += raw[i];
      }
    }
    known->second = value;
  }
}

std::string TWizardTexts::Get(const std::string& key, const std::vector<std::string>& args) const {
  auto found = texts_.find(key);
  const std::string& text = found == texts_.end() ? key : found->second;
  // One pass: a value that holds "%2" is not replaced again.
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    // A marker is a percent sign and one digit from 1 to 9, so "%12" is the first value followed
    // by "2". A marker without a value vanishes. Other percent signs stay: "Progress: %1%" with
    // "40" gives "Progress: 40%", as nothing follows the last one.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const size_t index = static_cast<size_t>(text[i + 1] - '1');
      if (index < args.size()) result += args[index];
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

std::vector<std::string> TWizardTexts::Keys() const {
  std::vector<std::string> keys;
  for (const auto& entry : kEnglish) keys.push_back(entry.key);
  return keys;
}

TWizardFlow::TWizardFlow(platform::IWizardFace& face) : face_(face) {}

TWizardFlow::~TWizardFlow() = default;

uintptr_t TWizardFlow::Show(platform::ITransferToCore& core) {
  core_ = &core;
  // The locale's texts must be in place before the first page is built, since a page holds
  // finished strings. Without a resource for the locale the English texts stay. What is installed
  // is asked once below and kept, so the flow does not change while the wizard is open.
  if (auto bytes = core.GetLocaleResources(core.GetLocale())) texts_.Override(*bytes);
  const platform::InstallState state = core.GetInstallState();
  installed_ = state != platform::InstallState::NotInstalled;
  installedOld_ = state == platform::InstallState::InstalledOld;
  const uintptr_t window =
      face_.Open(core.GetInstallationCaption(), [this](const WizardEvent& event) { OnEvent(event); });
  Go(Step::Welcome, false);
  return window;
}

// --- Steps ------------------------------------------------------------------

void TWizardFlow::Go(Step step, bool remember) {
  // Pushes the step being left, so that Back can return to it. The progress, finish and error
  // pages are entered with remember false and their callers clear the history as well, as no way
  // leads back from them.
  if (remember) history_.push_back(step_);
  step_ = step;
  Show();
}

void TWizardFlow::Show() {
  switch (step_) {
    case Step::Welcome: ShowWelcome(); break;
    case Step::Operation: ShowOperation(); break;
    case Step::Products: ShowProducts(); break;
    case Step::Licence: ShowLicence(); break;
    case Step::Destination: ShowDestination(); break;
    case Step::Checks: ShowChecks(); break;
    case Step::Progress: ShowProgress(); break;
    case Step::Finish: ShowFinish(); break;
    case Step::Error: {
      page_ = platform::WizardPage();
      page_.kind = WizardPageKind::Error;
      page_.title = texts_.Get("error.title");
      page_.text = errorText_;
      page_.nextText = texts_.Get("button.close");
      page_.canCancel = false;
      face_.ShowPage(page_);
      break;
    }
  }
}

void TWizardFlow::ShowWelcome() {
  page_ = platform::WizardPage();
  page_.kind = WizardPageKind::Welcome;
  std::vector<std::string> paragraphs;
  const std::string caption = core_->GetInstallationCaption();
  if (caption != kCombinedCaption) {
    // One bundle: its main product carries the bundle's name and the public
    // name people know.
    page_.title = texts_.Get("welcome.title", {PublicName(caption)});
  } else {
    // Several bundles or a suite of several products: the caption is the
    // setup program's own name, not a product's; the page names the products.
    page_.title = texts_.Get("welcome.title.several");
    LoadProducts();
    std::vector<std::string> names;
    for (const auto& entry : products_) names.push_back(entry.display);
    if (!names.empty()) paragraphs.push_back(texts_.Get("welcome.products", {config::JoinList(names, ", ")}));
  }
  const std::string annotation = core_->GetInstallationAnnotation();
  if (!annotation.empty()) paragraphs.push_back(annotation);
  const std::string version = core_->GetVersion();
  if (!version.empty()) paragraphs.push_back(texts_.Get("welcome.version", {version}));
  paragraphs.push_back(texts_.Get("welcome.next"));
  page_.text = config::JoinList(paragraphs, "\n");
  page_.link = core_->GetWhatsNewLink();
  if (!page_.link.empty()) page_.linkText = texts_.Get("welcome.whatsnew");
  page_.nextText = texts_.Get("button.next");
  face_.ShowPage(page_);
}

void TWizardFlow::ShowOperation() {
  // The list is built once because it also gives the items their meaning: OnEvent finds the type
  // by the item's position. The first entry is preselected, so an older installed version proposes
  // Update and a current one Modify. Drawing again after a click keeps the type chosen.
  if (operations_.empty()) {
    if (installedOld_) operations_.push_back(InstallType::Update);
    operations_.push_back(InstallType::Modify);
    operations_.push_back(InstallType::Repair);
    // Removing a single part of a combined setup is only offered to a setup
    // started for removal.
    if (core_->IsRemoveInstallator() || !core_->IsCombinedInstallation()) operations_.push_back(InstallType::Remove);
    type_ = operations_.front();
  }
  page_ = platform::WizardPage();
  page_.kind = WizardPageKind::Operation;
  page_.title = texts_.Get("operation.title");
  page_.text = texts_.Get("operation.text");
  page_.exclusive = true;
  for (InstallType type : operations_) {
    const char* key = type == InstallType::Update   ? "operation.update"
                      : type == InstallType::Modify ? "operation.modify"
                      : type == InstallType::Repair ? "operation.repair"
                                                    : "operation.remove";
    WizardItem item;
    item.text = texts_.Get(key);
    item.detail = texts_.Get(std::string(key) + ".detail");
    item.checked = type == type_;
    page_.items.push_back(item);
  }
  page_.canBack = true;
  page_.nextText = texts_.Get("button.next");
  face_.ShowPage(page_);
}

void TWizardFlow::LoadProducts() {
  if (productsLoaded_) return;
  productsLoaded_ = true;
  for (const std::string& name : core_->GetProductNames()) {
    ProductEntry entry;
    entry.name = name;
    core_->GetProduct(name, entry.display, entry.disabled);
    entry.shortName = core_->GetShortName(name);
    if (entry.shortName.empty()) entry.shortName = entry.display;
    entry.installed = core_->IsInstalled(name);
    entry.detail = entry.disabled ? core_->GetDisabledItemMessage(name) : core_->GetProductDescription(name);
    products_.push_back(entry);
  }
  bool any = false;
  for (auto& entry : products_) {
    // A computer with installed products starts with just those ticked, a first installation with
    // everything that can be installed. Of A (installed), B and a disabled C, the former ticks A
    // alone. A disabled product is never ticked, even if it is installed.
    entry.chosen = !entry.disabled && (installed_ ? entry.installed : true);
    any = any || entry.chosen;
  }
  // An older version may not count as installed: then everything available.
  if (!any)
    for (auto& entry : products_) entry.chosen = !entry.disabled;
  core_->GetGetDemosSourcesSelected(demos_, sources_);
}

std::vector<std::string> TWizardFlow::ChosenProducts() const {
  std::vector<std::string> names;
  for (const auto& entry : products_)
    if (entry.chosen) names.push_back(entry.name);
  return names;
}

bool TWizardFlow::ChoosesProducts() const {
  // Repair and Remove work on what is installed, so they skip the products and licence pages and
  // go straight to the checks. Without an installation the answer is true whatever type_ holds, as
  // the operation page was not shown.
  return !installed_ || type_ == InstallType::Modify || type_ == InstallType::Update;
}

void TWizardFlow::ShowProducts() {
  LoadProducts();
  page_ = platform::WizardPage();
  page_.kind = WizardPageKind::Products;
  page_.title = texts_.Get("products.title");
  std::vector<std::string> paragraphs{texts_.Get("products.text")};
  const std::vector<std::string> chosen = ChosenProducts();
  if (!chosen.empty()) {
    const std::string size = core_->GetInstallationSizeMb(chosen);
    // The core counts whole megabytes; shown as every other size is.
    int64_t megabytes = 0;
    // Reads the core's digits back into a number: "137" goes through 1 and 13 to 137 and shows as
    // "137.0". Anything but a digit is skipped. A zero, which the core gives when nothing has to
    // be downloaded, leaves the size line out.
    for (char c : size) megabytes = c >= '0' && c <= '9' ? megabytes * 10 + (c - '0') : megabytes;
    if (megabytes > 0) paragraphs.push_back(texts_.Get("products.size", {Megabytes(megabytes * 1048576)}));
  } else {
    page_.note = texts_.Get("products.none");
  }
  page_.text = config::JoinList(paragraphs, "\n");
  for (const auto& entry : products_) {
    WizardItem item;
    item.text = entry.installed ? texts_.Get("products.installed", {entry.display}) : entry.display;
    item.detail = entry.detail;
    item.checked = entry.chosen;
    item.enabled = !entry.disabled;
    page_.items.push_back(item);
  }
  WizardItem demos{texts_.Get("products.demos"), texts_.Get("products.demos.detail"), demos_};
  WizardItem sources{texts_.Get("products.sources"), texts_.Get("products.sources.detail"), sources_};
  // These two come after the products because OnEvent reads items by position: with three
  // products, items 0 to 2 are products, 3 is the demos and 4 the sources. A new item has to be
  // added in both places.
  page_.items.push_back(demos);
  page_.items.push_back(sources);
  page_.canBack = true;
  page_.nextText = texts_.Get("button.next");
  page_.nextEnabled = !chosen.empty();
  face_.ShowPage(page_);
}

void TWizardFlow::ShowLicence() {
  // There must be a licence to show: Next comes here only with a list that is not empty, and keeps
  // eula_ below its size. The accepted marks run in step with the names, so moving between several
  // licences keeps each mark.
  page_ = platform::WizardPage();
  page_.kind = WizardPageKind::Licence;
  page_.title = texts_.Get("licence.title", {PublicName(eulas_[eula_])});
  page_.text = texts_.Get("licence.text");
  page_.document = core_->GetEula(eulas_[eula_]);
  WizardItem accept{texts_.Get("licence.accept"), std::string(), accepted_[eula_]};
  page_.items.push_back(accept);
  page_.canBack = true;
  page_.nextText = texts_.Get("button.next");
  page_.nextEnabled = accepted_[eula_];
  face_.ShowPage(page_);
}

std::string TWizardFlow::FreeSpaceLine(const std::string& typed) const {
  // Gives an empty string when no figure can be had: the path is not full, the drive or share is
  // not there, or the query fails. The page then leaves the line out, which matters because this
  // also runs while the path is still being typed.
  const std::string folder = Trimmed(typed);
  if (!IsFullPath(folder)) return std::string();
  platform::IFileSystem& files = platform::Files();
  const std::string root = PathRoot(folder);
  if (files.GetAttributes(root) == platform::attr::Invalid) return std::string();
  // The nearest folder on the way that exists: its volume.
  std::string existing = root, path = root;
  for (size_t start = root.size(); start < folder.size();) {
    size_t end = folder.find_first_of("\\/", start);
    if (end == std::string::npos) end = folder.size();
    // Two separators in a row give an empty part, which is skipped. For "D:\Tools\New\App" with
    // only Tools present, the walk stops at New and "D:\Tools\" is measured. Asking there rather
    // than at the root matters where a folder is the mount point of another volume.
    if (end > start) {
      path += folder.substr(start, end - start);
      const uint32_t attributes = files.GetAttributes(path);
      if (attributes == platform::attr::Invalid || !(attributes & platform::attr::Directory)) break;
      path += "\\";
      existing = path;
    }
    start = end + 1;
  }
  uint64_t freeBytes = 0;
  if (files.FreeDiskBytes(existing, freeBytes) != platform::err::Success) return std::string();
  const double gib = static_cast<double>(freeBytes) / 1024.0 / 1024.0 / 1024.0;
  return texts_.Get("destination.free", {root, platform::System().FormatNumber(gib, 2)});
}

void TWizardFlow::ShowDestination(const std::string& error) {
  // The core is asked for its proposal once, so text the user typed survives leaving the page and
  // coming back. The same flag tells the summary on the checks page that there is a folder to
  // name.
  if (!destinationLoaded_) {
    destinationLoaded_ = true;
    destination_ = core_->GetDestination();
  }
  page_ = platform::WizardPage();
  page_.kind = WizardPageKind::Destination;
  page_.title = texts_.Get("destination.title");
  page_.text = texts_.Get("destination.text");
  // The space free where the folder on the page is, as it is typed.
  const std::string free = FreeSpaceLine(destination_);
  if (!free.empty()) page_.text += "\n" + free;
  page_.hasField = true;
  page_.fieldLabel = texts_.Get("destination.label");
  page_.field = destination_;
  std::string gBytes;
  if (!error.empty()) {
    page_.note = error;
  } else if (fewShownFor_.empty() && core_->IsFewMemory(gBytes)) {
    // The folder proposed at first (the core's own): its warning at once.
    fewShownFor_ = destination_;
    page_.note = texts_.Get("destination.few", {gBytes});
  }
  page_.canBack = true;
  page_.nextText = texts_.Get("button.next");
  face_.ShowPage(page_);
}

void TWizardFlow::DestinationEdited(const std::string& text) {
  // The text is stored as typed, blanks included, in both the flow and the page, so a redraw puts
  // back what the user sees. The page is drawn again only if the free space line changes, not at
  // every key.
  destination_ = text;
  page_.field = text;
  // The free space follows the folder typed in; the note stays until Next.
  const std::string before = page_.text;
  std::string shown = texts_.Get("destination.text");
  const std::string free = FreeSpaceLine(text);
  if (!free.empty()) shown += "\n" + free;
  if (shown == before) return;
  page_.text = shown;
  face_.ShowPage(page_);
}

std::string TWizardFlow::DestinationProblem(const std::string& folder) const {
  // The caller has checked IsFullPath, so the first two characters are the drive with its colon or
  // the backslashes of a share, and the search starts behind them to let that colon pass. "C:\a:b"
  // is refused for the one at index 4. The byte is taken as unsigned so that UTF-8 bytes above 127
  // do not count as control characters.
  for (size_t i = 2; i < folder.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(folder[i]);
    if (c < 32 || std::string("<>:\"|?*").find(static_cast<char>(c)) != std::string::npos)
      return texts_.Get("destination.characters");
  }
  platform::IFileSystem& files = platform::Files();
  const std::string root = PathRoot(folder);
  if (files.GetAttributes(root) == platform::attr::Invalid) {
    if (folder[1] == ':') return texts_.Get("destination.nodrive", {folder.substr(0, 2)});
    return texts_.Get("destination.noshare", {root.substr(0, root.size() - 1)});
  }
  // The folders on the way that exist: none may be a file; the last of them
  // is where setup starts to write.
  std::string existing = root;
  std::string path = root;
  size_t start = root.size();
  while (start < folder.size()) {
    size_t end = folder.find_first_of("\\/", start);
    if (end == std::string::npos) end = folder.size();
    if (end > start) {
      path += folder.substr(start, end - start);
      const uint32_t attributes = files.GetAttributes(path);
      if (attributes == platform::attr::Invalid) break;
      if (!(attributes & platform::attr::Directory)) return texts_.Get("destination.file", {path});
      path += "\\";
      existing = path;
    }
    start = end + 1;
  }
  std::string probe;
  // Writing is tried out with a real file, because the attributes read so far do not tell whether
  // this user may write. The probe goes into the deepest folder that exists and is deleted at
  // once.
  if (files.CreateTempFile(existing, "vts", probe) != platform::err::Success) {
    if (existing.size() > root.size()) existing.pop_back();
    return texts_.Get("destination.unwritable", {existing});
  }
  files.DeleteFile(probe);
  return std::string();
}

void TWizardFlow::StartValidation() {
  // Old results are dropped first, so that Next cannot start the operation on an earlier check. If
  // the user left the page and came back while a validation runs, no second one starts, since the
  // core accepts one at a time; the end of the running one serves this visit.
  available_ = false;
  blocking_.clear();
  if (validating_) return;  // the running one ends the wait
  validating_ = true;
  try {
    core_->ValidateBeforeInstall();
  } catch (const platform::TransferFailure&) {
    // A validation already runs; its end comes all the same.
  }
}

void TWizardFlow::ShowChecks() {
  page_ = platform::WizardPage();
  page_.kind = WizardPageKind::Checks;
  page_.title = texts_.Get("checks.title");
  page_.text = texts_.Get("checks.running");
  page_.canBack = true;
  page_.nextText = texts_.Get("button.next");
  page_.nextEnabled = false;
  face_.ShowPage(page_);
  StartValidation();
}

std::string TWizardFlow::OperationWord() const {
  // The word completes text keys such as "finish." and "button.", so it has to match their last
  // part and is not itself a text to show. Without an installation type_ carries no choice of the
  // user and is ignored.
  if (!installed_) return "install";
  switch (type_) {
    case InstallType::Modify: return "modify";
    case InstallType::Repair: return "repair";
    case InstallType::Remove: return "remove";
    case InstallType::Update: return "update";
    default: return "install";
  }
}

void TWizardFlow::ShowAvailability() {
  blocking_.clear();
  available_ = core_->GetInstallAvailability(blocking_) == platform::InstallAvailability::Available;
  page_ = platform::WizardPage();
  page_.kind = WizardPageKind::Checks;
  page_.title = texts_.Get("checks.title");
  page_.canBack = true;
  if (available_) {
    page_.title = texts_.Get("checks.ready.title");
    std::vector<std::string> paragraphs{texts_.Get("checks.ready." + OperationWord())};
    LoadProducts();
    // What the operation adds, keeps and removes, by the products' names.
    std::vector<std::string> added, kept, dropped, worked;
    for (const auto& entry : products_) {
      // With A and B installed, B cleared and C newly ticked, Modify lists C to add, A to keep and
      // B to remove. Repair lists what is installed, Update and a first installation what is
      // chosen, all under "Products". Lists that stay empty are left out below.
      const bool stays = ChoosesProducts() ? entry.chosen : entry.installed;
      if (type_ == InstallType::Remove && installed_) {
        if (entry.installed) dropped.push_back(entry.shortName);
      } else if (installed_ && type_ == InstallType::Modify) {
        if (entry.chosen && !entry.installed) added.push_back(entry.shortName);
        if (entry.chosen && entry.installed) kept.push_back(entry.shortName);
        if (!entry.chosen && entry.installed) dropped.push_back(entry.shortName);
      } else if (stays) {
        worked.push_back(entry.shortName);
      }
    }
    const std::pair<const char*, const std::vector<std::string>*> lists[] = {
        {"checks.products", &worked}, {"checks.add", &added}, {"checks.keep", &kept}, {"checks.drop", &dropped}};
    for (const auto& [key, names] : lists)
      if (!names->empty()) paragraphs.push_back(texts_.Get(key, {config::JoinList(*names, ", ")}));
    if (!installed_ && destinationLoaded_) paragraphs.push_back(texts_.Get("checks.folder", {destination_}));
    page_.text = config::JoinList(paragraphs, "\n");
    page_.nextText = texts_.Get("button." + OperationWord());
  } else {
    page_.text = texts_.Get("checks.blocked");
    // The programs are disabled items, so clicks on them do nothing. The button still acts as
    // Next, which runs the checks again while available_ is false.
    for (const auto& program : blocking_) page_.items.push_back(WizardItem{program, std::string(), false, false});
    page_.nextText = texts_.Get("button.retry");
  }
  face_.ShowPage(page_);
}

void TWizardFlow::ShowProgress() {
  page_ = platform::WizardPage();
  page_.kind = WizardPageKind::Progress;
  page_.title = texts_.Get("progress.title");
  page_.text = texts_.Get("progress." + OperationWord());
  // An empty button text makes Next do nothing while the operation runs. The bars are copied from
  // the flow's own state, so StartInstall has to set them before this page is shown.
  page_.nextText.clear();
  page_.install = install_;
  page_.download = download_;
  face_.ShowPage(page_);
}

void TWizardFlow::ShowFinish() {
  page_ = platform::WizardPage();
  page_.kind = WizardPageKind::Finish;
  const std::optional<std::string> errors = core_->GetProcessErrors();
  // The core's error text alone decides between success and failure, and an empty one counts as
  // success. After errors the page offers neither the link nor programs to start.
  if (errors && !errors->empty()) {
    page_.title = texts_.Get("finish.failed.title");
    std::string listed = *errors;
    listed.erase(std::remove(listed.begin(), listed.end(), '\r'), listed.end());
    while (!listed.empty() && listed.back() == '\n') listed.pop_back();
    page_.text = texts_.Get("finish.failed") + "\n" + listed;
  } else {
    page_.title = texts_.Get("finish.title");
    page_.text = texts_.Get("finish." + OperationWord());
    if (type_ != InstallType::Remove) {
      page_.link = core_->GetGetStartedLink();
      if (!page_.link.empty()) page_.linkText = texts_.Get("finish.getstarted");
      // The demos come first and the tools last, as OnEvent expects: with two demos, items 0 and 1
      // are demos and item 2 is the tools.
      for (size_t i = 0; i < demoNames_.size(); ++i)
        page_.items.push_back(
            WizardItem{texts_.Get("finish.demo", {demoNames_[i]}), demoPaths_[i], static_cast<bool>(demoChosen_[i])});
      if (pellbrook_) page_.items.push_back(WizardItem{texts_.Get("finish.pellbrook"), std::string(), runPellbrook_});
    }
  }
  if (core_->RestartRequired()) page_.text += "\n\n" + texts_.Get("finish.restart");
  page_.nextText = texts_.Get("button.finish");
  page_.extraText = texts_.Get("button.savelog");
  page_.canCancel = false;
  face_.ShowPage(page_);
}

// --- Inputs -----------------------------------------------------------------

void TWizardFlow::OnEvent(const WizardEvent& event) {
  if (ended_ || !core_) return;
  try {
    switch (event.input) {
      case WizardInput::Back: Back(); break;
      case WizardInput::Next: Next(); break;
      case WizardInput::Cancel: Cancel(); break;
      case WizardInput::Extra:
        if (step_ == Step::Finish) SaveLog();
        break;
      case WizardInput::OpenLink: OpenLink(); break;
      case WizardInput::Stop: End(); break;
      case WizardInput::FieldEdited:
        if (step_ == Step::Destination) DestinationEdited(event.text);
        break;
      case WizardInput::ItemToggled: {
        // The item number comes from the window, so it is checked against the page before it
        // serves as an index. A disabled item is passed over even if the window reports a click on
        // it.
        if (event.item < 0 || static_cast<size_t>(event.item) >= page_.items.size()) break;
        const size_t item = static_cast<size_t>(event.item);
        if (!page_.items[item].enabled) break;
        if (step_ == Step::Operation) {
          type_ = operations_[item];
          ShowOperation();
        } else if (step_ == Step::Products) {
          if (item < products_.size())
            products_[item].chosen = !products_[item].chosen;
          else if (item == products_.size())
            demos_ = !demos_;
          else
            sources_ = !sources_;
          ShowProducts();
        } else if (step_ == Step::Licence) {
          accepted_[eula_] = !accepted_[eula_];
          ShowLicence();
        } else if (step_ == Step::Finish) {
          if (item < demoChosen_.size())
            demoChosen_[item] = !demoChosen_[item];
          else
            runPellbrook_ = !runPellbrook_;
          ShowFinish();
        }
        break;
      }
    }
  } catch (const std::exception& e) {
    // A failing call of the core: the person sees it and may go on.
    Tell(texts_.Get("error.unexpected", {e.what()}));
  }
}

void TWizardFlow::Back() {
  if (!page_.canBack) return;
  // The licences share one step, so going back among them only moves eula_, from the third to the
  // second and then to the first. From the first one the history leads on.
  if (step_ == Step::Licence && eula_ > 0) {
    --eula_;
    ShowLicence();
    return;
  }
  if (history_.empty()) return;
  step_ = history_.back();
  history_.pop_back();
  Show();
}

void TWizardFlow::Next() {
  if (page_.nextText.empty() || !page_.nextEnabled) return;
  switch (step_) {
    case Step::Welcome:
      Go(installed_ ? Step::Operation : Step::Products);
      break;
    case Step::Operation:
      core_->SetInstallType(type_);
      Go(ChoosesProducts() ? Step::Products : Step::Checks);
      break;
    case Step::Products:
      // This call also sets the products, demos and sources in the core, so it runs at each Next
      // on this page. The marks are reset with it: whoever comes back and goes on has to accept
      // the licences again, as the list may be another one.
      eulas_ = core_->GetEulasNames(false, ChosenProducts(), demos_, sources_);
      accepted_.assign(eulas_.size(), false);
      eula_ = 0;
      if (!eulas_.empty())
        Go(Step::Licence);
      else
        Go(core_->IsNeedDestination() ? Step::Destination : Step::Checks);
      break;
    case Step::Licence:
      if (eula_ + 1 < eulas_.size()) {
        ++eula_;
        ShowLicence();
      } else {
        Go(core_->IsNeedDestination() ? Step::Destination : Step::Checks);
      }
      break;
    case Step::Destination: {
      const std::string folder = Trimmed(destination_);
      if (folder.empty()) return ShowDestination(texts_.Get("destination.empty"));
      if (!IsFullPath(folder)) return ShowDestination(texts_.Get("destination.relative"));
      const std::string problem = DestinationProblem(folder);
      if (!problem.empty()) return ShowDestination(problem);
      try {
        // Has to come before IsFewMemory, which measures the folder the core holds and not the
        // text on the page. After a warning for "D:\A" a second Next passes, while a change to
        // "D:\B" is measured anew.
        core_->SetDestination(folder);
      } catch (const std::exception& e) {
        return ShowDestination(texts_.Get("destination.failed", {e.what()}));
      }
      destination_ = folder;
      // The free space of the folder typed in: a warning shows once for it
      // on this page, and Next again goes on.
      std::string gBytes;
      if (fewShownFor_ != folder && core_->IsFewMemory(gBytes)) {
        fewShownFor_ = folder;
        return ShowDestination(texts_.Get("destination.few", {gBytes}));
      }
      Go(Step::Checks);
      break;
    }
    case Step::Checks:
      if (validating_) return;
      if (available_)
        StartInstall();
      else
        ShowChecks();
      break;
    case Step::Progress: break;
    case Step::Finish: {
      // Each program starts as the user of the desktop; what cannot be
      // started so is not started at all, and the person is told where it is.
      std::vector<std::string> notStarted;
      for (size_t i = 0; i < demoChosen_.size(); ++i) {
        if (!demoChosen_[i]) continue;
        try {
          if (!actions::OpenAsDesktopUser(demoPaths_[i])) notStarted.push_back(NotStartedText(demoPaths_[i]));
        } catch (const std::exception& e) {
          core_->LogError(texts_.Get("finish.demofailed", {e.what()}));
        }
      }
      if (pellbrook_) {
        try {
          // With false this does nothing. The text of the exception is the program's full path,
          // from which NotStartedText builds the message.
          core_->RunPellbrook(runPellbrook_);
        } catch (const platform::TransferFailure& e) {
          notStarted.push_back(NotStartedText(e.what()));
        }
      }
      if (notStarted.empty()) {
        End();
        break;
      }
      // The page stays until the person has read where to find them.
      demoChosen_.assign(demoChosen_.size(), false);
      runPellbrook_ = false;
      ShowFinish();
      face_.Ask(config::JoinList(notStarted, "\n"), {texts_.Get("answer.ok")}, 0, [this](int) { End(); });
      break;
    }
    case Step::Error: End(); break;
  }
}

void TWizardFlow::Cancel() {
  if (questionOpen_) return;  // one question about stopping at a time
  if (step_ == Step::Progress) {
    questionOpen_ = true;
    // The operation waits at its next step or file until the answer comes.
    core_->HoldOperation(true);
    face_.Ask(texts_.Get("progress.cancel"), {texts_.Get("answer.yes"), texts_.Get("answer.no")}, 1,
              [this](int answer) {
                questionOpen_ = false;
                if (ended_) return;
                if (!operationEnded_) {
                  if (answer == 0)
                    End();  // releases the operation, which then stops
                  else
                    core_->HoldOperation(false);
                  return;
                }
                // The operation ended while the question was open: its end
                // is shown now, with a word on a stop that came too late.
                ShowEnd();
                if (answer == 0) Tell(texts_.Get("progress.ended"));
              });
    return;
  }
  if (step_ == Step::Finish || step_ == Step::Error) {
    // On the last page (no Cancel button) closing the window or Escape
    // closes the wizard too, without starting what the page offers.
    End();
    return;
  }
  questionOpen_ = true;
  face_.Ask(texts_.Get("leave.question"), {texts_.Get("answer.yes"), texts_.Get("answer.no")}, 1, [this](int answer) {
    questionOpen_ = false;
    // The page may have changed meanwhile (the operation cannot have started).
    if (answer == 0 && !ended_ && step_ != Step::Progress) End();
  });
}

void TWizardFlow::End() {
  if (ended_) return;
  // From here on the calls of the core (the end of a stopped operation) are
  // not shown any more.
  ended_ = true;
  try {
    core_->Finish();
  } catch (...) {
    face_.Close();
    throw;
  }
  face_.Close();
}

void TWizardFlow::StartInstall() {
  // The order matters: the bars are set before Go, whose page copies them, and the page is shown
  // before Install, since progress is dropped at any other step. The history is emptied because no
  // choice can be changed once the operation runs.
  install_ = platform::WizardBar{true, texts_.Get("progress.waiting"), 0, 0};
  download_ = platform::WizardBar();
  stepsDone_ = stepsMaximum_ = 0;
  installing_ = true;
  Go(Step::Progress, false);
  history_.clear();
  core_->Install();
  // Whether the data comes from the web is known once Install has counted.
  if (!operationEnded_ && !ended_ && step_ == Step::Progress && core_->IsDownloadFromWeb()) {
    download_.visible = true;
    download_.label = texts_.Get("progress.download", {Megabytes(0), Megabytes(0)});
    UpdateBars();
  }
}

void TWizardFlow::SaveLog() {
  std::string folder;
  std::string suggested = "VantrelSetup.log";
  if (platform::Files().GetTempDirectory(folder) == platform::err::Success) suggested = folder + suggested;
  face_.AskSavePath(suggested, [this](std::optional<std::string> path) {
    if (!path || ended_) return;
    try {
      core_->SaveLog(*path);
      Tell(texts_.Get("finish.logsaved", {*path}));
    } catch (const std::exception& e) {
      Tell(texts_.Get("finish.lognotsaved", {e.what()}));
    }
  });
}

void TWizardFlow::OpenLink() {
  if (page_.link.empty()) return;
  // The browser starts as the user of the desktop, not with the setup's
  // rights; only web addresses are opened.
  if (!IsWebAddress(page_.link) || !actions::OpenAsDesktopUser(page_.link))
    Tell(texts_.Get("link.failed", {page_.link}));
}

std::string TWizardFlow::NotStartedText(const std::string& program) const {
  const size_t slash = program.find_last_of('\\');
  const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
  return texts_.Get("finish.notstarted", {name, folder});
}

std::string TWizardFlow::PublicName(const std::string& name) const {
  std::string display;
  bool disabled = false;
  // Captions and licences carry bundle names while GetProduct looks for a product, so a miss is
  // expected and must not become an error message. A failure or an empty display name gives the
  // name back unchanged.
  try {
    core_->GetProduct(name, display, disabled);
  } catch (const std::exception&) {
    // A bundle whose main product has another name: the bundle's own.
  }
  return display.empty() ? name : display;
}

void TWizardFlow::Tell(const std::string& text) {
  face_.Ask(text, {texts_.Get("answer.ok")}, 0, [](int) {});
}

// --- Calls of the core --------------------------------------------------------

void TWizardFlow::UpdateBars() {
  page_.install = install_;
  page_.download = download_;
  face_.ShowBars(install_, download_);
}

void TWizardFlow::OverallBar() {
  // The operation's steps and, for a setup whose data comes from the web,
  // the download: each makes half of the overall bar, so that the bar moves
  // while the data arrives (the steps wait for it meanwhile).
  const int64_t steps = stepsMaximum_ > 0 ? std::min<int64_t>(kOverall, stepsDone_ * kOverall / stepsMaximum_) : 0;
  int64_t overall = steps;
  if (download_.visible) {
    const int64_t data =
        download_.maximum > 0 ? std::min<int64_t>(kOverall, download_.value * kOverall / download_.maximum) : 0;
    overall = (steps + data) / 2;
  }
  install_.value = overall;
  install_.maximum = kOverall;
  install_.label = texts_.Get("progress.bar", {std::to_string(overall * 100 / kOverall)});
}

void TWizardFlow::SetProgressInstall(int32_t value, int32_t maxValue) {
  // A report that arrives after the wizard has closed, or once the finish or error page shows,
  // must not touch the page. Negative numbers count as zero.
  if (ended_ || step_ != Step::Progress) return;
  install_.visible = true;
  stepsDone_ = std::max(0, value);
  stepsMaximum_ = std::max(0, maxValue);
  OverallBar();
  UpdateBars();
}

void TWizardFlow::SetProgressDownload(int32_t value, int32_t maxValue) {
  if (ended_ || step_ != Step::Progress) return;
  download_.visible = true;
  download_.value = std::max(0, value);
  download_.maximum = std::max(0, maxValue);
  download_.label = texts_.Get("progress.download", {Megabytes(download_.value), Megabytes(download_.maximum)});
  // Before the setup file's check has ended the steps show nothing yet; the
  // overall bar moves with the download all the same.
  if (install_.visible && (stepsMaximum_ > 0 || download_.maximum > 0)) OverallBar();
  UpdateBars();
}

void TWizardFlow::ValidateBeforeInstallFinish() {
  // Cleared before the step is looked at: if the user has left the checks page the result is
  // dropped, and the next visit must be able to start a new validation.
  validating_ = false;
  if (ended_ || step_ != Step::Checks) return;
  ShowAvailability();
}

void TWizardFlow::Finish() {
  // Set before the early returns, as the handler of the stop question reads it to learn that the
  // end came meanwhile and still has to be shown.
  operationEnded_ = true;
  installing_ = false;
  if (ended_) return;
  // With the question about stopping open, the end shows once it is answered.
  if (questionOpen_ && step_ == Step::Progress) return;
  ShowEnd();
}

void TWizardFlow::ShowEnd() {
  demoNames_.clear();
  demoPaths_.clear();
  // Asked only now, because the core lists a demo only if its folder is on the disk, which the
  // operation may have changed. Paths and ticks are sized to the names, so one index serves all
  // three lists.
  if (type_ != InstallType::Remove) core_->GetDemos(demoNames_, demoPaths_);
  demoPaths_.resize(demoNames_.size());
  demoChosen_.assign(demoNames_.size(), false);
  pellbrook_ = type_ != InstallType::Remove && core_->Pellbrook();
  runPellbrook_ = false;
  history_.clear();
  Go(Step::Finish, false);
}

void TWizardFlow::RiseCriticalError(const std::string& text) {
  if (ended_) return;
  errorText_ = text;
  history_.clear();
  Go(Step::Error, false);
}

void TWizardFlow::RiseProcessError(platform::ProcessErrorType error) {
  if (ended_) {
    // A retry question waits in the core for its answer, so one must go out on each path. Once the
    // wizard has closed nobody can be asked, and Abort lets the operation end.
    core_->RiseProcessErrorResult(platform::ProcessErrorResult::Abort);
    return;
  }
  const std::string text =
      texts_.Get(error == platform::ProcessErrorType::LocalFile ? "progress.localfile" : "progress.retry");
  face_.Ask(text, {texts_.Get("answer.retry"), texts_.Get("answer.abort")}, 0, [this](int answer) {
    core_->RiseProcessErrorResult(answer == 0 ? platform::ProcessErrorResult::Continue
                                              : platform::ProcessErrorResult::Abort);
  });
}

}  // namespace vt::uibridge
