// JUCE declares its X11 window system only together with the X headers, which would
// leak X's macros (None, Bool, Status...) into every file: they stay in this one.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "WindowSystemFlush.h"

namespace velmarin::clap
{

void flushWindowSystem()
{
   #if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();

    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xFlush (windowSystem->getDisplay());
   #endif
}

} // namespace velmarin::clap
