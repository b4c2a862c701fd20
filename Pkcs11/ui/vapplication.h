// The module's application object: where the toolkit finds the dialog templates and
// icons (the module's own resources). Created at process attach, freed at detach.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window_template.h"
#include "ui/vstring.h"

class VApplication {
  public:
    virtual ~VApplication() = default;

    // The single object; created on first use when none exists.
    static VApplication* instance();
    static void destroy();

    platform::HINSTANCE moduleInstance() const { return m_moduleInstance; }
    platform::HINSTANCE resourceInstance() const {
        return m_resourceInstance != nullptr ? m_resourceInstance : m_moduleInstance;
    }
    void setResourceInstance(platform::HINSTANCE instance) { m_resourceInstance = instance; }
    const VString& title() const { return m_title; }

  protected:
    explicit VApplication(platform::HINSTANCE moduleInstance) : m_moduleInstance(moduleInstance) {}

    platform::HINSTANCE m_moduleInstance = nullptr;
    platform::HINSTANCE m_resourceInstance = nullptr;
    uint32_t m_value = 0;
    VString m_title;
    VString m_documentName;
};

// The module's application object: its templates and icons, the layer's diagnostics
// going to the trace, and the folders where the presenter program is looked for.
class application_secure : public VApplication {
  public:
    // `addressInModule`: any address inside the module, to find the module's folder.
    explicit application_secure(const void* addressInModule);
    ~application_secure() override;
    // Folder of the module file, with a trailing separator.
    const std::string& moduleFolder() const { return m_moduleFolder; }

  private:
    std::string m_moduleFolder;
};

// Process attach and detach.
void createApplicationObject(const void* addressInModule);
void destroyApplicationObject();
