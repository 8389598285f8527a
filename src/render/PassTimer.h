#pragma once

#include <map>
#include <string>

namespace Kavren {

// Stamps the start and end of every pipeline stage; both stamps wait for the
// GPU so a stage's duration is what the driver spent on it.
class PassTimer {
public:
    static PassTimer& instance();

    void begin(const std::string& name);
    void end(const std::string& name);

    const std::map<std::string, double>& getStartStamps() const { return startStamp; }
    const std::map<std::string, double>& getEndStamps() const { return endStamp; }
    // Milliseconds.
    const std::map<std::string, double>& getDurations() const { return duration; }
    const std::map<std::string, int>& getStartOrders() const { return startOrder; }
    int getStartCount() const { return startCount; }

private:
    PassTimer() = default;
    double frequency();

    std::map<std::string, double> startStamp;
    std::map<std::string, double> endStamp;
    std::map<std::string, double> duration;
    std::map<std::string, int> startOrder;
    int startCount = 0;
    double ticksPerSecond = 0.0;
};

} // namespace Kavren
