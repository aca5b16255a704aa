// wizard_pages: the native wizard's face alone, showing one sample page of
// every kind in turn (long texts, many entries, a disabled entry, both
// bars), so that the face can be looked at and driven without the wizard's
// flow. Next and Back move between the pages; the person's inputs are
// printed, one line each, to the file given as the first argument:
//   event Next | Back | Cancel | Extra | OpenLink
//   event ItemToggled N
//   event FieldEdited TEXT
//   answer N               the answer to a question (Cancel asks one, so does
//                          the progress page's extra button)
//   page TITLE             a page was shown
// The program ends with 0 after the last page's Close and with 2 when the
// person confirms Cancel.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/native_wizard.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_services.h"

using vt::platform::WizardBar;
using vt::platform::WizardEvent;
using vt::platform::WizardInput;
using vt::platform::WizardItem;
using vt::platform::WizardPage;
using vt::platform::WizardPageKind;

namespace {

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::vector<WizardPage> SamplePages() {
  std::vector<WizardPage> pages;
  WizardPage welcome;
  welcome.kind = WizardPageKind::Welcome;
  welcome.title = "Welcome to Vantrel Components 15.2";
  welcome.text =
      "This wizard installs Vantrel Components 15.2.5 on your computer: the Grid, Charts and Editors "
      "products with their libraries, their source code and their demos.\n\nClose the programs that use "
      "Vantrel components (Visual Studio, the demos) before you go on, and make sure that you have the "
      "rights of an administrator on this computer. The installation takes a few minutes.";
  welcome.link = "https://www.vantrel.com/whatsnew/15.2";
  welcome.linkText = "What's new in Vantrel Components 15.2";
  pages.push_back(welcome);

  WizardPage operation;
  operation.kind = WizardPageKind::Operation;
  operation.title = "Vantrel Components 15.2 is installed";
  operation.text = "Choose what the wizard does with the installed products.";
  operation.exclusive = true;
  operation.items = {
      {"Modify: add or remove products and their parts", "Choose again which products are installed.", true},
      {"Repair: install the files and the registry entries again", "Puts back what is missing or damaged."},
      {"Remove: uninstall every product of Vantrel Components 15.2", "Removes the products, the demos and "
                                                                     "the Add/Remove Programs entry."},
      {"Update to 15.2.6", "No update is available from this setup file.", false, false},
  };
  operation.canBack = true;
  pages.push_back(operation);

  WizardPage products;
  products.kind = WizardPageKind::Products;
  products.title = "Choose the products";
  products.text = "The products below are in this setup. Clear the ones you do not want; a product's demos "
                  "and source code are installed with it when chosen.";
  const char* names[] = {"Grid", "Charts", "Editors", "Reports", "Scheduler", "Gauges", "Maps", "Diagrams"};
  int index = 0;
  for (const char* name : names) {
    WizardItem product{std::string("Vantrel ") + name + " for WinForms and WPF",
                       std::string("The ") + name + " controls, their designers and their documentation.",
                       index % 3 != 2};
    if (index == 3) {
      product.enabled = false;
      product.checked = false;
      product.detail = "Reports needs the Microsoft .NET Framework 4.8, which is not installed on this computer. "
                       "Install it and start the setup again.";
    }
    products.items.push_back(product);
    products.items.push_back({"Demos", "Sample programs that show the controls at work.", true, product.enabled, 1});
    products.items.push_back({"Source code", "The source code of the controls (" + std::to_string(12 + index) +
                                                 " MB).",
                              false, product.enabled, 1});
    ++index;
  }
  products.note = "Space needed: 1,024 MB. Space free on C: 8.42 GB.";
  products.canBack = true;
  pages.push_back(products);

  WizardPage licence;
  licence.kind = WizardPageKind::Licence;
  licence.title = "Licence agreement: Vantrel Components";
  licence.text = "Read the licence agreement. You must accept it to install the products.";
  licence.document =
      "VANTREL COMPONENTS END-USER LICENCE AGREEMENT\n\n" +
      Repeat("This agreement is between you and Vantrel. By installing the software you accept its terms. "
             "The software is licensed, not sold: you may use it on the computers of the developers named in "
             "your subscription.\n\n",
             12);
  licence.items = {{"I accept the terms of the licence agreement", "", false}};
  licence.canBack = true;
  licence.nextEnabled = false;
  pages.push_back(licence);

  WizardPage destination;
  destination.kind = WizardPageKind::Destination;
  destination.title = "Installation folder";
  destination.text = "The products are installed into the folder below. Type another folder to install them "
                     "there.";
  destination.hasField = true;
  destination.fieldLabel = "Folder:";
  destination.field = "C:\\Program Files (x86)\\Vantrel 15.2\\Components\\";
  destination.note = "There is little free space on drive C: (0.42 GB). The installation needs 1.00 GB.";
  destination.canBack = true;
  pages.push_back(destination);

  WizardPage checks;
  checks.kind = WizardPageKind::Checks;
  checks.title = "Close the programs that use the products";
  checks.text = "These programs use files that the installation replaces. Close them, then choose Retry.";
  checks.items = {{"Microsoft Visual Studio 2022 (devenv.exe, process 4120)", "", false, false},
                  {"Vantrel Grid Demo Center (GridDemos.exe, process 5332)", "", false, false}};
  checks.canBack = true;
  checks.nextText = "Retry";
  pages.push_back(checks);

  WizardPage progress;
  progress.kind = WizardPageKind::Progress;
  progress.title = "Installing Vantrel Components 15.2";
  progress.text = "Please wait while the wizard installs the products.";
  progress.install = {true, "Installing: Bin\\Framework\\Vantrel.Grid.v15.2.dll", 40, 100};
  progress.download = {true, "Downloading 1.5 of 3.0 MB", 1572864, 3145728};
  progress.extraText = "Ask a question";
  pages.push_back(progress);

  WizardPage finish;
  finish.kind = WizardPageKind::Finish;
  finish.title = "The installation is complete";
  finish.text = "Vantrel Components 15.2 is installed. Choose the demos to start now.";
  finish.items = {{"Start the Grid demos", "", true},
                  {"Start the Charts demos", "", false},
                  {"Install the Pellbrook tools for Visual Studio", "", true}};
  finish.link = "https://www.vantrel.com/getstarted";
  finish.linkText = "Getting started with Vantrel Components";
  finish.extraText = "Save log...";
  finish.nextText = "Finish";
  finish.canCancel = false;
  pages.push_back(finish);

  WizardPage error;
  error.kind = WizardPageKind::Error;
  error.title = "The setup cannot go on";
  error.text = "The setup file is damaged: the data of Vantrel Components 15.2 does not match its checksum. "
               "Download the setup file again.\n\n" +
               Repeat("The trace of the setup in the folder of the setup file tells more. ", 14);
  error.nextText = "Close";
  error.canCancel = false;
  pages.push_back(error);
  return pages;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: wizard_pages EVENTS-FILE\n");
    return 64;
  }
  FILE* log = _wfopen(argv[1], L"w");
  if (!log) return 65;
  auto note = [log](const std::string& line) {
    std::fprintf(log, "%s\n", line.c_str());
    std::fflush(log);
  };
  auto ui = vt::win32::MakeUserInterface();
  std::string reason;
  std::unique_ptr<vt::platform::IWizardFace> face = ui->CreateWizardFace(reason);
  if (!face) {
    std::fprintf(stderr, "no wizard: %s\n", reason.c_str());
    return 1;
  }
  std::vector<WizardPage> pages = SamplePages();
  size_t at = 0;
  int exitCode = 0;
  auto show = [&] {
    face->ShowPage(pages[at]);
    note("page " + pages[at].title);
  };
  auto end = [&](int code) {
    exitCode = code;
    face->Close();
    ui->PostQuit();
  };
  const char* inputs[] = {"Back", "Next", "Cancel", "Extra", "ItemToggled", "FieldEdited", "OpenLink", "Stop"};
  uintptr_t window = face->Open("Vantrel Components 15.2 Setup", [&](const WizardEvent& event) {
    std::string line = std::string("event ") + inputs[static_cast<int>(event.input)];
    if (event.input == WizardInput::ItemToggled) line += " " + std::to_string(event.item);
    if (event.input == WizardInput::FieldEdited) line += " " + event.text;
    note(line);
    WizardPage& page = pages[at];
    switch (event.input) {
      case WizardInput::Next:
        if (at + 1 == pages.size()) {
          end(0);
          return;
        }
        ++at;
        show();
        break;
      case WizardInput::Back:
        if (at > 0) --at;
        show();
        break;
      case WizardInput::Cancel:
        face->Ask("Do you want to stop the setup?", {"Yes", "No"}, 0, [&](int answer) {
          note("answer " + std::to_string(answer));
          if (answer == 0) end(2);
        });
        break;
      case WizardInput::Extra:
        if (page.kind == WizardPageKind::Progress) {
          face->Ask("The file cannot be downloaded: the server answers 500. Try again?",
                    {"Retry", "Abort"}, 0, [&](int answer) { note("answer " + std::to_string(answer)); });
        }
        break;
      case WizardInput::ItemToggled:
        if (page.exclusive) {
          for (size_t i = 0; i < page.items.size(); ++i) page.items[i].checked = static_cast<int>(i) == event.item;
        } else {
          page.items[event.item].checked = !page.items[event.item].checked;
        }
        if (page.kind == WizardPageKind::Licence) page.nextEnabled = page.items[0].checked;
        show();
        break;
      case WizardInput::FieldEdited:
        page.field = event.text;
        break;
      case WizardInput::OpenLink:
        break;
      case WizardInput::Stop:
        end(2);
        break;
    }
  });
  if (!window) {
    std::fprintf(stderr, "the wizard's window cannot be opened\n");
    return 1;
  }
  show();
  // The progress page's bars move while it is shown.
  auto timer = ui->StartTimer(100, [&] {
    WizardPage& page = pages[at];
    if (page.kind != WizardPageKind::Progress) return;
    page.install.value = (page.install.value + 1) % (page.install.maximum + 1);
    face->ShowBars(page.install, page.download);
  });
  while (ui->ProcessNextMessage()) {
  }
  std::fclose(log);
  return exitCode;
}
