#pragma once

// What a user tuned in the programs and their docks: uniform values, sample
// patterns and input bindings, program by program. A reload keeps it across
// the new load; a session file carries it to the next start.

#include <QString>
#include <map>
#include <string>

namespace Kavren {

struct RowState {
    float real = 0.0f;
    int integer = 0;
    bool flag = false;
    // Sample patterns: only a pattern the user regenerated differs from the
    // loaded one.
    bool edited = false;
    QString samplingType;
    int patternSize = 1;
    int counts[4] = {1, 1, 1, 1};
};

struct ProgramState {
    std::map<std::string, std::string> declarations;
    std::map<std::string, std::string> inputs;
    std::map<std::string, RowState> rows; // by "kind name", as declarations
};

using TunedState = std::map<std::string, ProgramState>;

// Every registered program's state, with its dock's rows.
TunedState snapshotTunedState();
// Gives each program back its state. With onlyUnchanged, a value or input
// whose declaration in the file changed since the snapshot keeps the file's.
void restoreTunedState(const TunedState& states, bool onlyUnchanged);

} // namespace Kavren
