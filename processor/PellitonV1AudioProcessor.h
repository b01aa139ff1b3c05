#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "processor/BlockLimiter.h"
#include "processor/ConfigNames.h"
#include "processor/InputLevelMeter.h"
#include "processor/Looper.h"
#include "processor/LooperCommandQueue.h"
#include "processor/ResizingThread.h"
#include "processor/UpdateCheck.h"
#include "processor/WetChain.h"
#include "processor/MetaParameter.h"
#include "processor/ParameterIds.h"
#include "processor/Presets.h"
#include "processor/RenderScratch.h"
#include "link/IpcLink.h"
#include "link/OstrelMessage.h"
#include "sequencer/ModulatorHost.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

// Byte flags shared with the editor without locks (relaxed atomics: a flag set twice before it
// is read is seen once, which is all the editor needs).
struct UiFlags
{
    std::atomic<std::uint8_t> reverseDirty { 0 };
    std::atomic<std::uint8_t> loopSizeKnobsDirty { 0 };
    std::atomic<std::uint8_t> enablePitchKnob { 0 };
    std::atomic<std::uint8_t> disablePitchKnob { 0 };
    std::atomic<std::uint8_t> hostPlaying { 0 };
    std::atomic<std::uint8_t> pauseRequested { 0 };
    std::atomic<std::uint8_t> resumeRequested { 0 };
    std::atomic<std::uint8_t> loopersPaused { 0 };

    static bool get (const std::atomic<std::uint8_t>& flag) noexcept { return flag.load (std::memory_order_relaxed) != 0; }
    static void set (std::atomic<std::uint8_t>& flag, bool value) noexcept { flag.store (value ? 1 : 0, std::memory_order_relaxed); }
};

class PellitonV1AudioProcessor : public juce::AudioProcessor,
                                 public juce::AudioProcessorValueTreeState::Listener,
                                 public juce::Timer
{
public:
    static constexpr int numSlots = 5;
    static constexpr int recorderIndex = 5;
    static constexpr int numGridColumns = 11;
    // Host tempi outside this range are ignored like non-positive ones: no host offers them, and
    // synced sizes derived from them are absurd (hours of audio, or loops of a few samples).
    static constexpr double minimumHostTempo = 1.0;
    static constexpr double maximumHostTempo = 1000.0;
    // Loop lengths in samples: shorter loops are not recorded, longer ones are cut to this, which
    // keeps crossfade plus loop plus the growth margin within an int.
    static constexpr int minimumLoopLength = 8;
    static constexpr int maximumLoopLength = 1 << 30;

    PellitonV1AudioProcessor();
    ~PellitonV1AudioProcessor() override;

    ModulatorHost& getModulatorHost() noexcept { return modulatorHost; }
    PitchSequencerManager& getSequencerManager() noexcept { return modulatorHost.manager; }
    // Makes the engine's random draws (skips, jitter, grid columns) repeatable, for tests that
    // compare whole renders. Call it before the first block.
    void setRandomSeed (juce::int64 seed) noexcept { random.setSeed (seed); }

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    void reset() override;
    // Offline (an offline render of the host) the audio block waits for the loop buffers it needs.
    void setNonRealtime (bool offline) noexcept override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Parameters and their labels
    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameterState; }
    const juce::String& choiceLabel (const juce::AudioParameterChoice& choice) const;
    bool isFadeTimeInSeconds() const;
    int getInstanceId() const noexcept { return instanceId.load (std::memory_order_relaxed); }

    //==============================================================================
    // State and presets
    juce::XmlElement getStateXml();
    void loadPreset (const juce::String& name, const juce::String& xmlText, bool resetLoops);
    // The text a state request from the companion product is answered with.
    juce::String getStateMessageText();
    void sendStateToPeers();
    Presets& getPresets() noexcept { return presets; }
    UpdateState& getUpdateState() noexcept { return updateState; }

    //==============================================================================
    // Loop slots
    // (inline, like quantiseSemitones below: the audio block asks for each looper's pitch)
    double ratioForSemitones (int semitones) const noexcept
    {
        semitones = juce::jlimit (-12, 12, semitones);
        return semitones >= 0 ? ratioTable[(size_t) semitones] : ratioTable[(size_t) (13 - semitones)];
    }
    int quantiseSemitones (int semitones) const;
    // The `quantization` setting, identified by its label.
    enum class Quantization { none, octaves, octavesAndFifths };
    Quantization readQuantization() const;
    Quantization quantizationNamed (const juce::String& label) const noexcept;
    static int quantiseSemitones (int semitones, Quantization mode) noexcept
    {
        if (mode == Quantization::octaves)
        {
            if (semitones >= 7) return 12;
            if (semitones < -6) return -12;
            return 0;
        }

        if (mode == Quantization::octavesAndFifths)
        {
            if (semitones >= 10) return 12;
            if (semitones >= 5) return 7;
            if (semitones < -9) return -12;
            if (semitones < -4) return -7;
            return 0;
        }

        return semitones;
    }
    void updatePitchRatio();
    int fadeLengthSamples (int length) const;
    int requiredBufferLength (std::optional<double> ratio = std::nullopt) const;
    void updateHoldTime();
    // The hold length in samples and whether the hold is infinite, for the rate in force.
    void updateHoldLength();
    struct HoldSetting
    {
        float seconds;
        bool infinite; // the maximum hold holds forever
    };
    HoldSetting readHoldSetting() const noexcept;
    Looper* getLooper (int index) const noexcept;
    Looper* getRecorder() const noexcept;
    double getCurrentRatio() const noexcept { return currentRatio.load (std::memory_order_relaxed); }
    int getQuantisedSemitones() const noexcept { return quantisedSemitones.load (std::memory_order_relaxed); }
    bool isHoldInfinite() const noexcept { return infiniteHold.load (std::memory_order_relaxed); }
    std::uint64_t getHoldLengthSamples() const noexcept { return holdLengthSamples.load (std::memory_order_relaxed); }
    void stopLooper (Looper* looper);
    void reallocateLoopBuffers();
    bool shouldRandomSkip();
    int takeGridColumn();
    void releaseGridColumn (int column);
    void redrawGridColumn (Looper& looper);
    void resetLooper (Looper& looper);
    // Applies the loop-record changes other threads asked for; the audio block calls it first.
    void applyPendingLooperCommands();
    // Completions of the resizing thread's requests; they take ownership of the buffer.
    void adoptRecorderBuffer (juce::AudioBuffer<float>* buffer);
    void adoptShrunkBuffer (Looper* looper, juce::AudioBuffer<float>* buffer);

    //==============================================================================
    // Engine status, read by the editor and the tests
    bool isPrepared() const noexcept { return prepared.load (std::memory_order_acquire); }
    bool isRecording() const noexcept { return recording.load (std::memory_order_relaxed); }
    int getTargetSlot() const noexcept { return targetSlot.load (std::memory_order_relaxed); }
    float getInputLevel() const noexcept { return inputLevel.load (std::memory_order_relaxed); }
    int getSampleRateInSamples() const noexcept { return sampleRate; }
    int getDefaultLoopCapacity() const noexcept { return defaultLoopCapacity; }
    double getHostTempo() const noexcept { return hostTempo.load (std::memory_order_relaxed); }
    bool getCurrentReverse() const noexcept { return currentReverse.load (std::memory_order_relaxed); }
    int getPendingGrownLength() const noexcept { return pendingGrownLength.load (std::memory_order_relaxed); }
    const juce::AudioBuffer<float>& getWetBuffer() const noexcept { return wetBuffer; }
    const juce::AudioBuffer<float>& getHistoryBuffer() const noexcept { return historyBuffer; }
    ResizingThread* getResizingThread() const noexcept { return resizingThread.get(); }
    int getHoldOffSamples() const noexcept { return holdOffSamples; }
    // Whether the companion product's link is up (the pitch knob is disabled while it is).
    bool isLinkUp() const noexcept { return isLinked(); }
    // Whether the audio block runs linked: the link is up, or a chain the link did not build
    // (the host's own operations, in tests and the benchmark) holds a module.
    bool isSequencerLinked() const noexcept;

    //==============================================================================
    // Link callbacks, in the order the link is started with. The first two are the link-up and
    // link-down notices; the others receive the companion's messages on the link's thread.
    void markLinkUiDirty();
    void resetPeerPitchRamps();
    void onPeerModuleData (ModulatorAddress address, std::int32_t selector, std::int32_t kind,
                           ModulatorProgression& progression, juce::MemoryBlock data);
    void onPeerMidi (juce::MidiBuffer& buffer);
    void onPeerReverse (OstrelMessage::ReverseMessage modes);
    void onPeerPitches (juce::Array<int> pitches);
    void onPeerSlideTime (double seconds);
    void onPeerPlayback (OstrelMessage::PlaybackMessage::PlaybackStatus status);
    void onPeerSyncType (OstrelMessage::PlaybackSyncMessage::PlaybackSyncType type);
    void onPeerStateRequest();
    void onPeerPreset (juce::String name, juce::String xmlText);
    void onPeerSyncPayload (ModulatorHost::SyncSender send);
    // Link MIDI is queued at most this far ahead; later positions are brought to it.
    static constexpr double longestMidiDelaySeconds = 10.0;
    // The link to the companion product, started by the first full preparation.
    IpcLink& getLink() noexcept { return link; }

    //==============================================================================
    // Operations the editor calls on the message thread
    void setBoolParameter (const juce::String& parameterId, bool value);
    void cycleQuantization();
    void toggleFadeTimeMode();
    void cycleTransportControl();
    void toggleLiveMode();
    void toggleMacroMode();
    void toggleTempoSynced();
    void toggleRecordingEnabled();
    void setSemitones (int semitones);
    void toggleReversePlayback (std::function<void()> onDone);

    //==============================================================================
    // Settings
    bool areTooltipsEnabled() const noexcept { return tooltipsEnabled; }
    void setTooltipsSwitch (bool enabled) noexcept { tooltipsEnabled = enabled; }
    double getUiScale() const noexcept { return uiScale; }
    void setUiScale (double scale);

    // Parameter reactions
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void timerCallback() override;
    const ConfigNames& getConfigNames() const noexcept { return configNames; }

    UiFlags uiFlags;

private:
    //==============================================================================
    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    void lookUpParameterHandles();
    std::unique_ptr<juce::XmlElement> copyStateXml();
    void readSettingsAtConstruction();
    // Floats are read from the parameter objects, which host automation sets on the audio thread
    // before the listeners (and the parameter state's copies) hear of it on the main thread.
    static float readFloat (const juce::AudioParameterFloat* parameter) noexcept { return parameter->get(); }
    void setChoiceIndex (juce::AudioParameterChoice& choice, int index);
    void setChoiceLabel (juce::AudioParameterChoice& choice, const juce::String& label);

    // Loop records: changes from other threads are queued for the audio thread once prepared.
    void submitLooperCommand (LooperCommand command);
    void applyLooperCommand (const LooperCommand& command);
    void applyLooperCount();
    void applyHoldToLoopers();
    void stopLooperNow (Looper& looper);
    void abandonRecordingWithHoldOff();
    void reallocateLoopBuffersNow();
    void requestShrink (Looper& looper);
    // A request of the resizing thread: queued in real time, served before this returns offline.
    void requestLoopBuffer (int channels, int samples, ResizingThread::Completion completion);
    // Fades over the fade time from the start; quickly: over 0.1 s from the fade-in's progress.
    void startFadeOut (Looper& looper);
    void fadeOutQuickly (Looper& looper);
    std::optional<double> linkedRatioForTargetSlot();
    bool isLinked() const noexcept;
    // Hands the link callbacks over and opens a pipe under the current instance id.
    void startLink();

    // Preparation
    void prepareFullPath (double newSampleRate, int samplesPerBlock);
    void prepareShortPath (double newSampleRate, int samplesPerBlock);
    void resampleLooper (Looper& looper, double ratio);
    // Keeps a filter cutoff below the Nyquist frequency of the rate in force.
    float belowNyquist (float frequency) const noexcept { return juce::jmin (frequency, 0.499f * (float) sampleRate); }

    // Recording
    float measureInputLevel (const juce::AudioBuffer<float>& block, int numSamples);
    // The threshold as a gain; the power is worked out again only when the threshold moves.
    float thresholdGain();
    void startRecording();
    // The history into the recorder as the recording's start; the position follows it.
    void copyPreRoll (Looper& recorder);
    void recordBlock (const juce::AudioBuffer<float>& block, int numSamples, float level, float threshold);
    void finishRecording();
    void promoteRecording();

    // Playback
    // What renderLooper works with: the block's part is filled in by the audio block, the
    // segment's and the looper's parts by the calls below.
    struct RenderSettings;
    // A direction change renders a segment twice, the second pass walking back over the first
    // pass's positions: the first records the loop's samples it reads, the second reuses them.
    // `ramp`: the pass's gain by block index (null for none).
    void renderLooper (Looper& looper, RenderSettings& settings, int slotIndex, bool reverse, const float* ramp, FirstPassMemo memo);
    // renderLooper's two ways through a segment: sample by sample where anything may happen (a
    // crossfade, a fade's or the hold's end, a resume, a stopped looper), and steady runs where
    // only the position moves, which stop at the first sample that needs the other way.
    void renderRuns (Looper& looper, const RenderSettings& settings);
    void renderSample (Looper& looper, int n, const RenderSettings& settings, bool& stopped);
    int steadyRunLength (const Looper& looper, int remaining, const RenderSettings& settings) const noexcept;
    int renderSteadyRun (Looper& looper, int first, int maximum, const RenderSettings& settings);
    // renderSteadyRun for a direction change's first pass, which records what it reads, and the
    // two kinds of run it compiles to.
    int renderFirstPassRun (Looper& looper, int first, int maximum, const RenderSettings& settings);
    template <bool recordsFirstPass>
    int renderSteadyRunOf (Looper& looper, int first, int maximum, const RenderSettings& settings);
    // The second pass of a direction change as the first pass's samples read backwards, when its
    // steps land exactly on the first pass's positions; false (nothing rendered) otherwise.
    bool renderMirroredPass (Looper& looper, const RenderSettings& settings);
    void renderWithDirections (Looper& looper, RenderSettings& settings, int slotIndex, bool reverseChanged);
    // The recorder and every active slot over the settings' segment; true when the recorder has
    // finished fading in, so that its promotion is due.
    bool renderLoopers (RenderSettings& settings, bool reverseChanged);
    // The direction a looper renders a segment in, and whether it changes across the segment:
    // the processor's own direction, or while linked the companion's mode for the slot.
    struct LooperDirections
    {
        bool reverse;
        bool changed;
    };
    LooperDirections directionsFor (int slotIndex, bool reverseChanged, bool linked) const noexcept;
    // The link's requests for the pitch smoothers, applied first in each block: a link-down ends
    // every glide; a new slide time (taken only while linked) sets every ramp's length.
    void applyPeerPitchRequests (bool linked) noexcept;
    float interpolate (const Looper& looper, int channel, double position) const noexcept;
    void rollSkips (Looper& looper);
    void wrapLooper (Looper& looper, bool reverse, bool linked, int slotIndex);
    int randomBelow (int limit);

    // Audio block
    void applyStopAction (const juce::String& transportLabel);
    void applyResumeAction (const juce::String& transportLabel);
    static bool readBool (const juce::AudioParameterBool* parameter) noexcept { return parameter->get(); }

    //==============================================================================
    // Parameter defaults and the holds that count as infinite
    float thresholdDefault = -30.0f;
    float looperSizeDefault = 1.5f;
    float macroLooperSizeDefault = 10.0f;
    float jitterDefault = 0.0f;
    int looperCountDefault = 3;
    float holdMaximum = 15.0f;
    float macroHoldMaximum = 60.0f;
    float holdDefault = 15.0f;
    float macroHoldDefault = 60.0f;
    float dryVolumeDefault = 50.0f;
    float wetVolumeDefault = 50.0f;
    float crossfadeRangeStart = 0.01f;
    float crossfadeRangeEnd = 1.0f;
    float crossfadeDefault = 0.01f;

public:
    // Choice labels, the engine's own copies; choices are identified by comparing with these.
    const juce::String secondsLabel { "Seconds" }, percentageLabel { "Percentage" };
    const juce::String noTransportControlLabel { "No transport control" }, pauseLabel { "Pause" },
        restartLabel { "Restart" }, stopLabel { "Stop" };
    const juce::String noneLabel { "None" }, octavesLabel { "Octaves" }, octavesAndFifthsLabel { "Octaves and fifths" };
    const juce::String wholeNoteLabel { "Whole note (1 bar)" },
        dottedHalfNoteLabel { "Dotted half note (3/4 bar)" },
        halfNoteLabel { "Half note (1/2 bar)" },
        tripletHalfNoteLabel { "Triplet half note (1/3 bar)" },
        dottedQuarterNoteLabel { "Dotted quarter note (3/8 bar)" },
        quarterNoteLabel { "Quarter note (1/4 bar)" },
        tripletQuarterNoteLabel { "Triplet quarter note (1/6 bar)" },
        dottedEighthNoteLabel { "Dotted eighth note (3/16 bar)" },
        eighthNoteLabel { "Eighth note (1/8 bar)" },
        tripletEighthNoteLabel { "Triplet eighth note (1/12 bar)" },
        dottedSixteenthNoteLabel { "Dotted sixteenth note (3/32 bar)" },
        sixteenthNoteLabel { "Sixteenth note (1/16 bar)" },
        tripletSixteenthNoteLabel { "Triplet sixteenth note (1/24 bar)" },
        thirtySecondNoteLabel { "Thirty-second note (1/32 bar)" },
        sixtyFourthNoteLabel { "Sixty-fourth note (1/64 bar)" };
    const juce::String oneBeatLabel { "One beat (quarter note)" }, twoBeatsLabel { "Two beats (half note)" },
        threeBeatsLabel { "Three beats (dotted half note)" }, oneBarLabel { "One bar (whole note)" },
        fiveBeatsLabel { "Five beats" }, sixBeatsLabel { "Six beats" }, sevenBeatsLabel { "Seven beats" },
        twoBarsLabel { "Two bars" }, threeBarsLabel { "Three bars" }, fourBarsLabel { "Four bars" },
        fiveBarsLabel { "Five bars" }, sixBarsLabel { "Six bars" }, sevenBarsLabel { "Seven bars" },
        eightBarsLabel { "Eight bars" };

private:
    bool reverseDefault = false;

    // Sizes set by preparation
    int threeSecondsInSamples = 0;
    int defaultLoopCapacity = 0;
    int sampleRate = 0;
    int largestBlockSize = 0;
    int outputChannelCount = 0;
    // Channels of every loop buffer; resizing completions refuse a buffer of another shape.
    std::atomic<int> loopChannelCount { 0 };

    // Engine state; the target slot is the slot a recording will replace
    std::atomic<float> inputLevel { 0.0f };
    std::atomic<bool> recording { false };
    std::atomic<int> targetSlot { 0 };

    // Parameter handles; tempo syncing and macro mode as the audio block last read them
    juce::AudioParameterFloat* thresholdVolumeDb = nullptr;
    juce::AudioParameterFloat* looperBufferLengthSeconds = nullptr;
    juce::AudioParameterFloat* macroLooperBufferLengthSeconds = nullptr;
    juce::AudioParameterFloat* slopCoefficient = nullptr;
    juce::AudioParameterFloat* randomSkipPercentage = nullptr;
    juce::AudioParameterFloat* decayRateSeconds = nullptr;
    juce::AudioParameterFloat* macroDecayRateSeconds = nullptr;
    juce::AudioParameterFloat* crossfadeWindow = nullptr;
    juce::AudioParameterFloat* fadeTimeSeconds = nullptr;
    juce::AudioParameterFloat* fadeTimePercentage = nullptr;
    juce::AudioParameterFloat* highpassFrequency = nullptr;
    juce::AudioParameterFloat* lowpassFrequency = nullptr;
    juce::AudioParameterFloat* dryVolumePercent = nullptr;
    juce::AudioParameterFloat* wetVolumePercent = nullptr;
    juce::AudioParameterBool* tempoSynced = nullptr;
    juce::AudioParameterBool* macroMode = nullptr;
    juce::AudioParameterBool* reversePlayback = nullptr;
    juce::AudioParameterBool* recordingEnabled = nullptr;
    juce::AudioParameterBool* liveMode = nullptr;
    juce::AudioParameterInt* looperBufferNumber = nullptr;
    juce::AudioParameterChoice* looperBufferLengthSynced = nullptr;
    juce::AudioParameterChoice* macroLooperBufferLengthSynced = nullptr;
    juce::AudioParameterChoice* quantization = nullptr;
    juce::AudioParameterChoice* fadeTimeMode = nullptr;
    juce::AudioParameterChoice* transportControl = nullptr;
    std::atomic<bool> cachedTempoSynced { false };
    std::atomic<bool> cachedMacroMode { false };

    // Hold length, and whether the hold is at its maximum (forever)
    std::atomic<std::uint64_t> holdLengthSamples { 0 };
    std::atomic<bool> infiniteHold { true };

    // The direction the engine renders in, committed at the end of each block
    std::atomic<bool> currentReverse { false };

    // The quantization the loopers' pitches follow in this block, and the choice it was read from
    Quantization blockQuantization = Quantization::none;
    int blockQuantizationIndex = -1;

    // The threshold the threshold gain was last worked out for (none yet), and that gain
    float thresholdGainDecibels = std::numeric_limits<float>::quiet_NaN();
    float thresholdGainValue = 0.0f;

    // Filter and level targets, refreshed from the parameters every block
    float highpassTarget = 50.0f;
    float lowpassTarget = 15000.0f;
    float dryGainTarget = 0.5f;
    float wetGainTarget = 0.5f;

    // The looper table: slots 0 to 4, then the recorder; promotion swaps entries
    std::array<std::atomic<Looper*>, 6> looperTable {};

    // Pitch
    std::atomic<int> quantisedSemitones { 0 };
    std::array<double, 26> ratioTable {};
    std::atomic<double> currentRatio { 1.0 };
    juce::AudioParameterInt* semitonePlayback = nullptr;

    // Engine state of the audio block; the samples since the loopers' display was last published
    bool rearm = false;
    static constexpr int displayInterval = 256;
    int samplesSinceDisplay = 0;
    int holdOffSamples = 0;
    bool justPrepared = false;
    int preparedBlockSize = 0;

    // Resamples the loops when the sample rate changes
    juce::LagrangeInterpolator resampler;

    // Set by the first full preparation, never cleared
    std::atomic<bool> prepared { false };

    // Handed to each new editor
    double uiScale = 1.0;

    // Created by the first full preparation
    std::unique_ptr<ResizingThread> resizingThread;

    // Settings
    ConfigNames configNames;
    bool tooltipsEnabled = true;

    // Parameter state; the undo manager it points to is declared first so it outlives it.
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameterState;

    // Preset store
    Presets presets { &configNames, [this] { return getStateXml(); } };

    // The largest loop length a size change asked for that still waits for the growth delay
    std::atomic<int> pendingGrownLength { 0 };
    // The growth delay for size changes made off the message thread (host automation on the
    // audio thread, the link) or while rendering offline, counted in samples by the audio block
    // instead of by the timer.
    std::atomic<bool> growthCountdownRequested { false };
    int growthCountdownSamples = 0;

    // Update check and installer download, with their one-thread pool
    UpdateState updateState { UpdateState::configuredServerAddress() };

    // Loop records: five slots and the recorder
    std::array<Looper, 6> looperRecords;

    // Free columns of the editor's dot grid
    juce::Array<int> gridColumnPool;

    // Wet buffer, and the input history that becomes a recording's pre-roll
    juce::AudioBuffer<float> wetBuffer;
    int blockSize = 0;
    juce::AudioBuffer<float> historyBuffer;
    InputLevelMeter inputLevelMeter;
    RenderScratch renderScratch;

    // Signal chain: dry gain; wet high-pass, low-pass and gain; the limiter on the sum
    // (JUCE's filter and compressor maths, run a block at a time).
    static constexpr auto highpassIndex = WetChain::highpassIndex;
    static constexpr auto lowpassIndex = WetChain::lowpassIndex;
    static constexpr auto wetGainIndex = WetChain::wetGainIndex;
    WetChain wetChain;
    juce::dsp::Gain<float> dryGain;
    BlockLimiter limiter;
    double gainRampSeconds = 0.05;
    double cutoffRampSeconds = 0.05;
    juce::SmoothedValue<float> highpassCutoffSmoother;
    juce::SmoothedValue<float> lowpassCutoffSmoother;

    // Last usable tempo the host reported
    std::atomic<double> hostTempo { 120.0 };

    // Root attribute of the host state block holding the instance id
    const juce::Identifier instanceIdAttribute { "ostrelId" };

    // Changes to the loop records handed to the audio thread, and those a full queue had to drop
    // (applied afterwards in a fixed order; all of them are idempotent recomputations or stops).
    LooperCommandQueue looperCommands;
    std::atomic<std::uint32_t> droppedLooperCommands { 0 };

    // The pitch sequencer: its chain, built by the companion over the link, the modulator records,
    // the peer slide time and reverse modes, and the link lock; destroyed before the engine
    // members declared above it.
    ModulatorHost modulatorHost;

    // Names this instance's link pipe. The engine's own random draws (skips, jitter, grid
    // columns) come from `random`.
    std::atomic<int> instanceId { 0 };
    juce::Random random;

    // The link to the companion product. Declared last and stopped first of all in the destructor:
    // its callbacks reach nearly every member above.
    IpcLink link;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PellitonV1AudioProcessor)
};
