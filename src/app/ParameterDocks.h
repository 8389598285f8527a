#pragma once

namespace Kavren {

// Builds a parameter dock for every registered program that declared an
// input section, rows in declaration order, and registers it under the
// program's name (replacing the dock of an earlier load).
void buildParameterDocks();

} // namespace Kavren
