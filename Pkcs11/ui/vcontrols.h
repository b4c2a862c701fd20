// Wrappers of the controls of a dialog template, attached (subclassed) by number.
#pragma once

#include "ui/vwindow.h"

class VEdit : public VWindow {
  public:
    VEdit() : VWindow(VRTTI_EDIT) {}
    void limitText(int most) {
        platform::sendMessage(m_hWnd, platform::EM_LIMITTEXT, static_cast<WPARAM>(most), 0);
    }
};

class VButton : public VWindow {
  public:
    VButton() : VWindow(VRTTI_BUTTON) {}

  protected:
    explicit VButton(uint32_t typeCode) : VWindow(typeCode) {}
};

class VCheckBox : public VButton {
  public:
    VCheckBox() : VButton(VRTTI_CHECKBOX) {}
    bool isChecked() const { return platform::sendMessage(m_hWnd, platform::BM_GETCHECK, 0, 0) != 0; }
    void setChecked(bool on) { platform::sendMessage(m_hWnd, platform::BM_SETCHECK, on ? 1 : 0, 0); }
};

// Attaches `wrapper` to control `id` of `dialog`; false when there is no such control.
bool attachControl(VWindow& wrapper, HWND dialog, int id);
