// VWindow: a window object bound to at most one window handle of the window layer. All
// bound windows run the shared procedure, which finds the object and routes each
// message to a virtual handler. Objects sit in the process-wide window list from
// construction to destruction.
#pragma once

#include <cstdint>

#include "platform/window.h"
#include "ui/vlist.h"

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

// A handler's answer for a message it did not handle (0xFFFF0001 as a 32-bit value).
constexpr LRESULT V_NOT_HANDLED = -65535;

// Type codes of the window objects.
enum : uint32_t {
    VRTTI_WINDOW = 0,
    VRTTI_BUTTON = 1,
    VRTTI_CHECKBOX = 2,
    VRTTI_DIALOG = 4,
    VRTTI_EDIT = 5,
};

class VRTTI {
  public:
    explicit VRTTI(uint32_t code = VRTTI_WINDOW) : m_code(code) {}
    uint32_t code() const { return m_code; }

  private:
    uint32_t m_code;
};

class VBitmask {
  public:
    bool isSet(uint32_t bits) const { return (m_bits & bits) == bits && bits != 0; }
    void set(uint32_t bits) { m_bits |= bits; }
    void clear(uint32_t bits) { m_bits &= ~bits; }
    uint32_t bits() const { return m_bits; }

  private:
    uint32_t m_bits = 0;
};

// Option bit: delete the object after WM_NCDESTROY (no window of the module sets it).
constexpr uint32_t VWINDOW_OPTION_AUTODELETE = 0x01;

struct VRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
};

// May see a window's messages before its handlers; returns true when it handled one.
class VWindowMessageFilter : public VLinkedListItem {
  public:
    virtual bool filter(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) = 0;
};

class VWindow : public VLinkedListItem {
  public:
    explicit VWindow(uint32_t typeCode = VRTTI_WINDOW);
    // Leaves the window list, frees the filter list and destroys a window still bound.
    ~VWindow() override;
    VWindow(const VWindow&) = delete;
    VWindow& operator=(const VWindow&) = delete;

    // Destroys the window; returns whether it is gone.
    virtual bool close(bool systemShutdown = false);
    // The caption bar in window coordinates; empty without caption.
    virtual VRect getCaptionRect() const;
    virtual bool isDialogKind() const;
    // The layer keeps no window states (maximised, minimised): these do nothing.
    virtual void maximize();
    virtual void minimize();
    virtual bool preTranslateMessage(platform::MSG& message);
    virtual void restore();
    virtual LRESULT defaultProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT onCommand(uint32_t code, uint32_t id, HWND control);
    virtual LRESULT onDestroy();
    virtual bool onPaint(void* deviceContext);
    virtual LRESULT onSize(uint32_t kind, int width, int height);
    virtual LRESULT onNotify(uint32_t id, platform::NMHDR* header);
    virtual LRESULT onReflectedNotify(platform::NMHDR* header, LRESULT* result);
    virtual void postNcDestroy();
    virtual bool preCreateWindow(platform::CREATESTRUCT& create);
    // Called when the object is bound to its window; false makes the binding fail.
    virtual bool onInit();

    // Binds the object to `window`, installing the shared procedure; with `callInit` the
    // initialisation runs when due. False when onInit refused.
    bool attach(HWND window, bool callInit = true);
    // Puts the previous procedure back.
    void detach();

    HWND handle() const { return m_hWnd; }
    uint32_t typeCode() const { return m_rtti.code(); }
    void addMessageFilter(VWindowMessageFilter* filter);

    // The procedure of every bound window (also given to the layer as dialog procedure).
    static LRESULT sharedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The object bound to `window`, through the last-found cache, then the list.
    static VWindow* findObject(HWND window);
    static bool isLive(const VWindow* object);

  protected:
    int procedureSlot() const { return isDialogKind() ? platform::DWLP_DLGPROC : platform::GWLP_WNDPROC; }

    VRTTI m_rtti;
    VBitmask m_options;
    uint32_t m_userValue = 0;
    HWND m_hWnd = nullptr;
    void* m_accelerators = nullptr;
    platform::WNDPROC m_previousProc = nullptr;
    VLinkedListManager* m_filters = nullptr;

  private:
    void forgetWindow();
};

// The process-wide list of live window objects.
class vwindow_WindowList : public VLinkedListManager {};
vwindow_WindowList& windowList();
