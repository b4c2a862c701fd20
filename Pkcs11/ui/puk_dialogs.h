// Modal dialogs for unblocking a PIN: the PUK alone (template 108), or the PUK with a new
// PIN (template 109). The PUK comes back packed into 8 bytes.
#pragma once

#include "ui/dialog_steps.h"
#include "ui/vcontrols.h"
#include "ui/vdialog.h"

class pukDialog : public VDialog {
  public:
    explicit pukDialog(uint32_t pukLength);
    ~pukDialog() override;
    intptr_t run();
    // The packed PUK (8 bytes); empty after cancel.
    const VMemoryBlock& puk() const { return m_puk; }

  protected:
    pukDialog(uint32_t pukLength, int templateId);
    bool onInit() override;
    LRESULT onCommand(uint32_t code, uint32_t id, HWND control) override;
    LRESULT onDestroy() override;
    // Checks the typed PUK and packs it; false (field cleared and focused) when short.
    bool acceptPuk();
    virtual void clearResults();

    DialogSteps m_steps;
    uint32_t m_pukLength;
    int m_templateId;
    VEdit m_pukEdit;
    VButton m_ok, m_cancel;
    VMemoryBlock m_puk;
};

class pukDialog_Sealmark : public pukDialog {
  public:
    pukDialog_Sealmark(uint32_t newMinimum, uint32_t newMaximum, uint32_t pukLength);
    const VMemoryBlock& newPin() const { return m_newPin; }

  protected:
    bool onInit() override;
    LRESULT onCommand(uint32_t code, uint32_t id, HWND control) override;
    void clearResults() override;

  private:
    uint32_t m_newMinimum, m_newMaximum;
    VEdit m_newEdit, m_confirmEdit;
    VMemoryBlock m_newPin;
};
