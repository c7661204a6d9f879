#pragma once
// A shared library loaded by full path (no search), unloaded when the handle goes.
#include <filesystem>
#include <string>

namespace ovik::pcsign::platform {

class DynLib {
  public:
    DynLib() = default;
    ~DynLib();
    DynLib(DynLib&& other) noexcept;
    DynLib& operator=(DynLib&& other) noexcept;
    DynLib(const DynLib&) = delete;
    DynLib& operator=(const DynLib&) = delete;

    // Never: the library stays loaded until the process ends, also after close(), for one whose
    // classes, types or threads outlive any one use of it (a toolkit plug-in).
    enum class Unload { OnClose, Never };

    // Loads the library at path. On failure the handle stays empty and error holds the loader's
    // reason.
    static DynLib open(const std::filesystem::path& path, std::string& error,
                       Unload unload = Unload::OnClose);

    explicit operator bool() const { return handle_ != nullptr; }
    // The exported symbol, or null with the loader's reason in error.
    void* symbol(const char* name, std::string& error) const;
    // Unloads now; false (with the reason) when the loader refused. The handle is empty afterwards.
    bool close(std::string& error);

  private:
    explicit DynLib(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

}  // namespace ovik::pcsign::platform
