#pragma once

// One XML description file of the data folder. The folder loader reads every
// file three times: textures, then GPU programs, then pipelines.

#include <string>

namespace Kavren {

class GpuProgram;

// The pattern a sample-pattern declaration makes at load time (Hammersley,
// x·y·z·w samples, bounded), bound under bindingName with "SamplesNumber"
// and "PatternSize" set.
void generateDeclaredPattern(GpuProgram& program, const std::string& name, const std::string& bindingName,
                             int patternSize, const int counts[4]);

class DescriptionFile {
public:
    // Parses the file once as a check and reports a failure; constructed
    // either way.
    explicit DescriptionFile(const std::string& path);

    // Each phase parses the document afresh; false (after the load-error
    // report) when it does not parse, true otherwise, also without a root.
    bool loadTextures();
    bool loadGpuPrograms();
    bool loadPipelines();

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace Kavren
