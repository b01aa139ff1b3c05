#pragma once

#include "AudioData.h"
#include "AudioStream.h"
#include "ClapHost.h"
#include "SignalSummary.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace velmarin::host
{

// A parameter value sent to the plug-in; atSeconds < 0 sets it before the
// plug-in is activated, otherwise it arrives in the block holding that time.
struct TimedParam
{
    uint32_t id = 0;
    double value = 0.0;
    double atSeconds = -1.0;
};

struct RenderSettings
{
    uint32_t blockSize = 512;
    bool transport = true;          // false: no transport at all (free-running host)
    double tempo = 120.0;
    double playFrom = 0.0;          // seconds; the transport plays in [playFrom, playTo)
    double playTo = -1.0;           // < 0: to the end
    // When not empty, the transport plays exactly in these [from, to) spans
    // instead (stops and restarts in one render).
    std::vector<std::pair<double, double>> playSpans;
    double tailSeconds = 0.0;       // silence appended to the input
    bool inPlace = false;           // hand the plug-in the same buffers for input and output
    bool separateAudioThread = true;
    // Each block waits until its audio would have been heard, as with a sound card, so that other
    // programs can talk to the plug-in while it renders. Otherwise the plug-in is told through
    // "clap.render" that it renders offline, where it may take as long as a block needs.
    bool realtime = false;
    // When it turns true, the render stops after the block in hand and fails (any thread may set it).
    const std::atomic<bool>* stop = nullptr;
    std::vector<TimedParam> params;
    std::function<void (double fraction)> onProgress;   // main thread
};

struct RenderResult
{
    bool ok = false;
    std::string error;
    AudioData output;               // filled only by the render that takes and gives AudioData
    SignalSummary summary;          // of the whole output
    std::vector<OutputEvent> outputEvents;
    uint64_t blocks = 0;
    uint32_t latency = 0;           // what the plug-in reported once active
};

// Runs the input through an initialised, inactive instance: activates it at
// the input's sample rate, processes block by block on an audio thread while
// this (main) thread serves the plug-in, deactivates it again. The plug-in
// gets buffers shaped like its main ports (a mono input feeds every channel of
// a stereo port, a stereo one is mixed down for a mono port, and likewise on
// the way out); the output has as many channels as the input.
//
// The input is read and the output written a block at a time on threads of
// their own, at most half a second (and at least four blocks) ahead of and
// behind the audio thread: a render of any length takes the same memory, and
// the audio thread touches no file.
//
// A block's parameter changes go to the plug-in through params.flush on the
// audio thread, and the block waits until the main thread has served what the
// plug-in asked of it, so a render is the same every time and each change is
// heard from the block it falls in.
RenderResult render (PluginInstance& instance, AudioSource& input, AudioSink& output, const RenderSettings& settings);

// The same, from and into memory.
RenderResult render (PluginInstance& instance, const AudioData& input, const RenderSettings& settings);

// The error of a render stopped through RenderSettings::stop.
std::string describeStoppedRender (uint64_t frames);

} // namespace velmarin::host
