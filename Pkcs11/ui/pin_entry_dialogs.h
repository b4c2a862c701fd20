// Modal dialogs in which the PIN is typed on the computer keyboard: PIN entry (template
// 106) and PIN change (template 107). The typed values stay in blocks owned by the
// dialog, overwritten when it dies.
#pragma once

#include "card/pin_descriptor.h"
#include "ui/dialog_steps.h"
#include "ui/vcontrols.h"
#include "ui/vdialog.h"

// PIN entry; the two classes differ only in where they are used (reader, Infobox).
class SoftwarePinDialog : public VDialog {
  public:
    ~SoftwarePinDialog() override;
    // Runs template 106 modal; 1 for OK, 2 for cancel.
    intptr_t run(HWND owner);
    // The PIN as typed; empty after cancel.
    const VMemoryBlock& pin() const { return m_pin; }

    static std::string promptText(uint32_t kind, uint32_t minimum, uint32_t maximum);

  protected:
    explicit SoftwarePinDialog(const PinDescriptor& pin);
    bool onInit() override;
    LRESULT onCommand(uint32_t code, uint32_t id, HWND control) override;
    LRESULT onDestroy() override;

  private:
    DialogSteps m_steps;
    uint32_t m_kind, m_minimum, m_maximum;
    VEdit m_edit;
    VButton m_ok, m_cancel;
    VMemoryBlock m_pin;
};

class VerifyDialogClass1 : public SoftwarePinDialog {
  public:
    explicit VerifyDialogClass1(const PinDescriptor& pin) : SoftwarePinDialog(pin) {}
};

class VerifyKbdDialog : public SoftwarePinDialog {
  public:
    explicit VerifyKbdDialog(const PinDescriptor& pin) : SoftwarePinDialog(pin) {}
};

// PIN change: current PIN, new PIN and its confirmation.
class changeDialog : public VDialog {
  public:
    changeDialog(uint32_t currentMinimum, uint32_t newMinimum, uint32_t currentMaximum, uint32_t newMaximum);
    ~changeDialog() override;
    intptr_t run(HWND owner);
    const VMemoryBlock& newPin() const { return m_newPin; }
    const VMemoryBlock& currentPin() const { return m_currentPin; }

    static std::string captionText(uint32_t currentMinimum, uint32_t currentMaximum);

  protected:
    bool onInit() override;
    LRESULT onCommand(uint32_t code, uint32_t id, HWND control) override;
    LRESULT onDestroy() override;

  private:
    DialogSteps m_steps;
    uint32_t m_currentMinimum, m_newMinimum, m_currentMaximum, m_newMaximum;
    VEdit m_currentEdit, m_newEdit, m_confirmEdit;
    VButton m_ok, m_cancel;
    VMemoryBlock m_newPin, m_currentPin;
};

// Rules 1 and 2 of a new PIN and its confirmation: false (fields cleared and focused)
// when they are empty, differ, or the new PIN is shorter than `minimum`.
bool acceptNewPinPair(HWND dialog, uint32_t minimum, VMemoryBlock& newPin);
