#pragma once

#include <string>
#include <sys/types.h>

namespace velmarin::test
{

// A private X server (Xvfb, on a display number it picks itself, so parallel runs never
// meet) with a window manager, for tests that need real windows. JUCE's windows need
// the window manager: without one, the atoms it sets on them do not exist.
class VirtualDisplay
{
public:
    VirtualDisplay();
    ~VirtualDisplay();

    VirtualDisplay (const VirtualDisplay&) = delete;
    VirtualDisplay& operator= (const VirtualDisplay&) = delete;

    bool isRunning() const noexcept { return problem.empty(); }
    const std::string& getProblem() const noexcept { return problem; }
    const std::string& getName() const noexcept { return name; }   // ":N"

private:
    void start();
    void stop();

    std::string name;
    std::string problem;
    pid_t serverProcess = -1;
    pid_t windowManagerProcess = -1;
};

} // namespace velmarin::test
