// Notices shown while the user types on the PIN pad of a reader: modeless, without input,
// created just before the blocking reader command and destroyed right after it.
#pragma once

#include "card/pin_descriptor.h"
#include "ui/dialog_steps.h"
#include "ui/vdialog.h"
#include "ui/vstring.h"

class PinPadNotice : public VDialog {
  public:
    // Destroying the object closes a window that is still open.
    ~PinPadNotice() override;

    // Creates the window modeless and without owner from `templateId`; false when it
    // could not be created.
    bool create(int templateId);
    // Field 1010 shows `count` asterisks: none for 0 or less; above 19 nothing changes.
    void setStarCount(int count);

  protected:
    explicit PinPadNotice(const DialogTraits& traits) : m_steps(traits) {}
    LRESULT onDestroy() override;

    DialogSteps m_steps;
};

// Verification on the PIN pad (templates 104, 111 with key-press feedback).
class VerifyDialogSecure : public PinPadNotice {
  public:
    // Null card name or card number shows "Unbekannt"; all three are trimmed.
    VerifyDialogSecure(const char* readerName, const char* cardName, const char* cardNumber,
                       const PinDescriptor& pin, bool variableLength);

    static std::string noticeText(uint32_t kind, uint32_t minimum, uint32_t maximum, bool variableLength);

  protected:
    bool onInit() override;

  private:
    VString m_readerName, m_cardName, m_cardNumber;
    uint32_t m_kind, m_minimum, m_maximum;
    bool m_variable;
};

// PIN change on the PIN pad (templates 105, 112 with key-press feedback).
class ChangeDialog : public PinPadNotice {
  public:
    ChangeDialog(const PinDescriptor& pin, bool variableLength);
    // The prompt label 1013 names the current step.
    void setPromptLine(const char* text);

    static std::string noticeText(uint32_t kind, uint32_t minimum, uint32_t maximum, bool variableLength);

  protected:
    bool onInit() override;

  private:
    uint32_t m_kind, m_minimum, m_maximum;
    bool m_variable;
};
