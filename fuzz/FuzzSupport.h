#pragma once

// What every fuzz target shares: a scratch working directory, the GL context
// of the readers that upload what they read, quiet output and a clean slate
// of registries between inputs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Kavren {
namespace Fuzz {

// Makes a fresh temporary directory (with a data/ folder) the working
// directory of the process and returns its path.
std::string enterScratchDirectory();

// A QApplication, for targets that build widgets.
void startQt(int* argc, char*** argv);
// A QApplication plus one offscreen compatibility GL context made current
// and GLEW initialised, for targets that upload what they read. Needs an X
// display (xvfb-run).
void startGL(int* argc, char*** argv);

// Standard output, the iostream error stream and Qt's messages go nowhere:
// the readers report every refusal, which would drown libFuzzer's own lines
// and slow each run down. Sanitizer reports still reach standard error.
void silence();

// The input cut at every separator line "\n--8<--\n" into exactly parts
// pieces (missing pieces are empty, surplus separators stay in the last).
std::vector<std::string> split(const std::uint8_t* data, std::size_t size, std::size_t parts);

void writeFile(const std::string& path, const std::string& content);

// Destroys what one input registered (textures, programs, pipelines,
// materials, docks and scene contents) so memory reflects one input only.
void resetRegistries();

} // namespace Fuzz
} // namespace Kavren
