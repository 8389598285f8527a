#pragma once

// The parameter docks by program name.

#include "platform/Registry.h"

#include <string>

namespace Kavren {

class QTGpuProgramWidget;

// Docks belong to Qt; the registry only finds them by program name.
class GpuProgramWidgetRegistry {
public:
    static GpuProgramWidgetRegistry& instance();

    // A replaced dock that no window holds is destroyed; one docked in a
    // window belongs to that window and stays.
    void add(QTGpuProgramWidget* dock);
    QTGpuProgramWidget* find(const std::string& name) const { return docks.find(name); }
    // Forgets dock if it is the one registered under its program name.
    void remove(QTGpuProgramWidget* dock);
    // Destroys the docks no window holds and forgets them all.
    void clear();

    NameMap<QTGpuProgramWidget>::const_iterator begin() const { return docks.begin(); }
    NameMap<QTGpuProgramWidget>::const_iterator end() const { return docks.end(); }
    std::size_t size() const { return docks.size(); }

    // False once the registry is gone at exit, for docks destroyed later.
    static bool exists();

private:
    GpuProgramWidgetRegistry();
    ~GpuProgramWidgetRegistry();

    NameMap<QTGpuProgramWidget> docks;
};

} // namespace Kavren
