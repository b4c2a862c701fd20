// A warning with a "do not show again" check box (template 113).
#pragma once

#include "ui/dialog_steps.h"
#include "ui/vcontrols.h"
#include "ui/vdialog.h"
#include "ui/vstring.h"

class MsgBoxExt : public VDialog {
  public:
    MsgBoxExt(const char* text, const char* caption);
    ~MsgBoxExt() override;
    intptr_t run(HWND owner);
    // True only when OK was pressed with the box ticked.
    bool doNotShowAgain() const { return m_doNotShowAgain; }

  protected:
    bool onInit() override;
    LRESULT onCommand(uint32_t code, uint32_t id, HWND control) override;
    LRESULT onDestroy() override;

  private:
    DialogSteps m_steps;
    VString m_text, m_caption;
    VCheckBox m_checkBox;
    VButton m_ok;
    bool m_doNotShowAgain = false;
};

// The no-reader warning of library start-up: shown unless the user value "ReaderWarning"
// is "No"; a ticked box writes "ReaderWarning" = "No". Returns whether it was shown.
bool showNoReaderWarning(HWND owner);
