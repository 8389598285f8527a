#pragma once

// The pipelines by name, and the one that renders every frame. Created on
// first use, destroyed at process exit.

#include "platform/Registry.h"

#include <string>
#include <vector>

namespace Kavren {

class Pipeline;

class PipelineRegistry {
public:
    static PipelineRegistry& instance();

    // Null for the empty name. A pipeline replaced under its name stays alive
    // until process exit: the current pointer and graph windows may hold it.
    Pipeline* create(const std::string& name);
    Pipeline*& operator[](const std::string& name) { return pipelines.slot(name); }
    Pipeline* find(const std::string& name) const { return pipelines.find(name); }
    void setCurrent(Pipeline* pipeline) { currentPipeline = pipeline; }
    Pipeline* current() const { return currentPipeline; }
    // Destroys every registered pipeline (tear-down).
    void clear();

    NameMap<Pipeline>::const_iterator begin() const { return pipelines.begin(); }
    NameMap<Pipeline>::const_iterator end() const { return pipelines.end(); }
    std::size_t size() const { return pipelines.size(); }

private:
    PipelineRegistry() = default;
    ~PipelineRegistry();

    NameMap<Pipeline> pipelines;
    std::vector<Pipeline*> replaced;
    Pipeline* currentPipeline = nullptr;
};

} // namespace Kavren
