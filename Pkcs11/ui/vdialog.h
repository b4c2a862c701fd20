// VDialog: a dialog object, run modal from the module's templates or created modeless.
#pragma once

#include "ui/vwindow.h"

class VDialog : public VWindow {
  public:
    VDialog() : VWindow(VRTTI_DIALOG) {}

    // Modal: posts the cancel command when the template has button 2, else ends with 2.
    // Modeless: destroys the window.
    bool close(bool systemShutdown = false) override;
    // Control 1 runs onOK and control 2 onCancel; each ends the dialog when it agrees.
    LRESULT onCommand(uint32_t code, uint32_t id, HWND control) override;

    virtual bool isPropertySheet() const { return false; }
    virtual int cancelResult() const { return 2; }
    virtual bool isModal() const { return m_modal; }
    // Ends the dialog with `result` while the window exists.
    virtual bool endDialog(intptr_t result);
    virtual bool onCancel() { return true; }
    virtual bool onOK() { return true; }

    // Runs the dialog modal from the application's resources; returns its result.
    intptr_t runModal(int templateId, HWND owner);
    // As above; repaints the owner after the run when it still exists.
    intptr_t runModal(int templateId, VWindow* owner);
    // Modeless creation from the application's resources, the object as parameter.
    HWND createModeless(int templateId, HWND owner);

  protected:
    // Destroys the window while the derived object still exists, so that its closing
    // steps run; dialog destructors call it first.
    void destroyOwnWindow();

    bool m_modal = false;
};
