// The program's own wizard as a window of the system: one top-level window
// whose child controls show the page the wizard flow gives it.
#pragma once
#include <windows.h>

#include <memory>

#include "platform/wizard_face.h"

namespace vt::win32 {

// The class of the wizard's main window (test programs find it by it).
inline constexpr wchar_t kWizardWindowClass[] = L"VantrelSetupWizard";

// Control identifiers of the wizard's window. Entries of the page's list are
// kWizardFirstItemId + their index, the answers of a question
// kWizardFirstAnswerId + theirs.
enum WizardControlId : int {
  kWizardNextId = IDOK,
  kWizardCancelId = IDCANCEL,
  kWizardBackId = 100,
  kWizardExtraId,
  kWizardHeadingId,
  kWizardTextId,
  kWizardLongTextId,  // the page's text when it does not fit: a scrolling box
  kWizardListId,      // the scrolling panel of the entries
  kWizardDetailId,
  kWizardDocumentId,
  kWizardFieldLabelId,
  kWizardFieldId,
  kWizardNoteId,
  kWizardLinkId,
  kWizardInstallLabelId,
  kWizardInstallBarId,
  kWizardDownloadLabelId,
  kWizardDownloadBarId,
  kWizardQuestionId,
  kWizardBrowseId,  // the folder field's "Browse..." button
  kWizardFirstItemId = 1000,
  kWizardFirstAnswerId = 3000,
};

// The font of a control, kept in its GWLP_USERDATA so that a program that
// looks at the window from outside knows which font measured its text.
enum class WizardFontRole : int { Text = 0, Heading = 1 };

// The font of a role at a window's DPI: the system's message font scaled to
// the DPI (the heading's larger and bold).
LOGFONTW WizardFont(UINT dpi, WizardFontRole role);

// The DPI of a window (that of the system where the system has no per-window
// DPI).
UINT WindowDpi(HWND window);

// The horizontal room a check box or an option takes before its text, at a
// DPI.
int WizardCheckRoom(UINT dpi);

// The wizard's main window while it is open, else null: the message loop
// passes its messages through IsDialogMessage for the keyboard.
HWND OpenWizardWindow();

std::unique_ptr<platform::IWizardFace> MakeNativeWizardFace();

}  // namespace vt::win32
