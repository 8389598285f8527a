#pragma once

// What each pass of the current pipeline costs, frame after frame: the pass
// timer's figures (each pass fenced by glFinish, so end to end on this
// driver) kept over the last frames with their medians, and GL_TIME_ELAPSED
// timer queries, issued in one frame of every few and read a frame or more
// later, so the frame never waits.

#include "render/Statistics.h"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Kavren {

class Pipeline;

// One figure over the last `capacity` frames.
class RollingMedian {
public:
    explicit RollingMedian(std::size_t capacity = 60)
        : capacity(capacity)
    {
    }
    void add(double value);
    // 0 without values.
    double median() const;
    // Median, MAD and the median's 95 % interval over the window.
    Summary summary() const { return summarise(std::vector<double>(window.begin(), window.end())); }
    const std::deque<double>& getValues() const { return window; }
    void clear() { window.clear(); }

private:
    std::size_t capacity;
    std::deque<double> window;
};

struct PassTiming {
    std::string name;      // the pass timer's stage name
    double medianMs = 0.0; // CPU figure, median over the window
    Summary cpu;           // the same window's median with its interval
    double gpuMs = -1.0;   // timer-query median, -1 without readings
};

class TimerQueries;

class PassTimings {
public:
    static PassTimings& instance();
    ~PassTimings();

    static constexpr std::size_t window = 60;

    // The viewer brackets its whole frame step; the pipeline each stage.
    void beginFrame();
    void endFrame(const Pipeline* pipeline);
    void beginPass(const std::string& stage);
    void endPass(const std::string& stage);

    // Timer queries cost a little per pass; they run only while asked for
    // (the Timings dock asks while it shows their results).
    void setGpuQueries(bool on);
    bool getGpuQueries() const { return queriesOn; }
    // Queries are issued in the first frame after they are switched on and
    // then in one frame of every `queryInterval`: the end of each query
    // waits for all of the driver's threads, which cost a fifth of a frame
    // on many cores when every frame was measured (docs/performance.md).
    static constexpr int defaultQueryInterval = 16;
    void setQueryInterval(int frames);
    int getQueryInterval() const { return interval; }
    // Frames whose passes were measured by queries since they went on, and
    // the readings of one stage in the current window.
    int getQueriedFrames() const { return framesQueried; }
    std::size_t gpuReadings(const std::string& stage) const;
    // False on drivers whose timer queries leave out part of a pass's work
    // (llvmpipe stamps only its rasteriser threads, not vertex shading and
    // binning on the calling thread).
    static bool gpuTimeCoversPass();
    // The viewer's context is new: queries made in an earlier one are
    // forgotten (not deleted: their context may be gone).
    void contextChanged();

    // The stages of the last recorded pipeline, in the order they ran, with
    // their medians.
    std::vector<PassTiming> passes() const;
    double passMedian(const std::string& stage) const;
    // Median of the whole frame step, and of the per-frame sum of the stages
    // (never above the frame's median, since each frame's stages lie within
    // that frame).
    double frameMedian() const { return frames.median(); }
    Summary frameSummary() const { return frames.summary(); }
    double stagesMedian() const { return stageSums.median(); }
    const std::deque<double>& getFrameHistory() const { return frames.getValues(); }
    // The stages of the last frame and that frame's time, in milliseconds.
    const std::vector<std::pair<std::string, double>>& getLastFrameStages() const { return lastStages; }
    double getLastFrameMs() const { return lastFrame; }
    const std::string& getPipelineName() const { return shownPipeline; }
    int getRecordedFrames() const { return frameCount; }
    void clear();

private:
    PassTimings();

    std::map<std::string, RollingMedian> cpu;
    std::map<std::string, RollingMedian> gpu;
    std::vector<std::string> order;
    RollingMedian frames{window};
    RollingMedian stageSums{window};
    std::vector<std::pair<std::string, double>> lastStages;
    double lastFrame = 0.0;
    double frameStart = 0.0;
    int frameStartCount = 0;
    int frameCount = 0;
    std::string shownPipeline;
    bool queriesOn = false;
    bool queryingFrame = false;
    int interval = defaultQueryInterval;
    int framesSinceQuery = 0;
    int framesQueried = 0;
    std::unique_ptr<TimerQueries> queries;
};

} // namespace Kavren
