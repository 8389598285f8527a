#pragma once

// The workbench's version, shown by --version and the About window.
constexpr const char* kavrenVersion = "1.1.0";
