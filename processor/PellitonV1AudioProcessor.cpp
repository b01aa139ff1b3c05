/*
 * Builds the processor's parameters, bus layouts and editor, and reads and writes its per-user
 * settings. The constructor creates the parameter tree from createParameterLayout, fills the
 * pitch-ratio table, points the looper table at the records and fills the grid column pool. It
 * then looks up typed handles to every parameter, which the cached values and the pitch ratio read
 * next. Settings are read from the config file at construction, and the UI scale is written back
 * only when it changes. Destruction stops the link first, then the resizing thread, then frees the
 * buffers.
 */
#include "processor/PellitonV1AudioProcessor.h"
#include "ui/PellitonV1AudioProcessorEditor.h"

namespace
{
// Every parameter gets version hint 1 in its juce::ParameterID.
juce::ParameterID idFor (const char* id) { return juce::ParameterID { id, 1 }; }

using MetaFloat = MetaParameter<juce::AudioParameterFloat>;
using MetaBool = MetaParameter<juce::AudioParameterBool>;
using MetaInt = MetaParameter<juce::AudioParameterInt>;
using MetaChoice = MetaParameter<juce::AudioParameterChoice>;

// interval is the step the value snaps to, and skew shapes the control: 1 is linear, and below 1
// gives the low end more travel, as the filter frequencies and the macro size use with 0.5.
std::unique_ptr<MetaFloat> makeFloat (const char* id, const char* name, float start, float end, float interval, float skew, float defaultValue)
{
    return std::make_unique<MetaFloat> (idFor (id), name, juce::NormalisableRange<float> (start, end, interval, skew), defaultValue);
}
} // namespace

PellitonV1AudioProcessor::PellitonV1AudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterState (*this, &undoManager, "TOLVelmarin", createParameterLayout())
{
    // Positive ratios for 0..+12 semitones, then 0..-12 as their inverses.
    static constexpr double positiveRatios[] = { 1.0, 1.059463, 1.122462, 1.189207, 1.259921, 1.33484, 1.414214,
                                                 1.498307, 1.587401, 1.681793, 1.781797, 1.887749, 2.0 };
    // Index k holds the listed ratio and index 13 + k its inverse, so entries 0..12 rise from 1.0
    // to 2.0 and entries 13..25 fall from 1.0 to 0.5; for k = 7, ratioTable[7] = 1.498307 and
    // ratioTable[20] = 1 / 1.498307 ≈ 0.667.
    for (int k = 0; k <= 12; ++k)
    {
        ratioTable[(size_t) k] = positiveRatios[k];
        ratioTable[(size_t) (13 + k)] = 1.0 / positiveRatios[k];
    }

    // Relaxed stores are enough here because no other thread can reach the processor during its
    // construction.
    for (int i = 0; i < 6; ++i)
        looperTable[(size_t) i].store (&looperRecords[(size_t) i], std::memory_order_relaxed);

    // Eleven entries leave the array at its smallest storage of 16, which removals never
    // shrink: taking and releasing columns on the audio thread does not reallocate.
    for (int column = 0; column < numGridColumns; ++column)
        gridColumnPool.add (column);

    // The instance id is a random value in [0, 2^24), and the processor's own generator is seeded
    // from the system, so two instances differ in both.
    instanceId.store (juce::Random::getSystemRandom().nextInt (1 << 24), std::memory_order_relaxed);
    random.setSeedRandomly();

    // This must come before the next three lines: readBool reads through the handles found here,
    // which are not set until this call.
    lookUpParameterHandles();
    cachedTempoSynced.store (readBool (tempoSynced), std::memory_order_relaxed);
    cachedMacroMode.store (readBool (macroMode), std::memory_order_relaxed);
    updatePitchRatio();

    // This touches the disk during construction, reading the tooltips flag and the UI scale from
    // the settings file.
    readSettingsAtConstruction();
}

PellitonV1AudioProcessor::~PellitonV1AudioProcessor()
{
    // No link thread may call a callback, a parameter listener or a looper operation from here on.
    link.stop();

    gridColumnPool.clear();

    // The resizing thread and the buffers are torn down only once the processor has been prepared;
    // before that, they are left untouched.
    if (isPrepared())
    {
        // Stopped before the buffers go, so that no completion swaps a buffer being freed.
        resizingThread->stopThread (-1);
        // The thread object is destroyed only after stopThread (-1) has waited, with no time
        // limit, for the thread to exit.
        resizingThread.reset();

        // Each buffer is shrunk to nothing while the records still exist and no thread is left to
        // touch them.
        for (auto& looper : looperRecords)
            if (looper.buffer != nullptr)
                looper.buffer->setSize (0, 0);

        wetBuffer.setSize (0, 0);
        historyBuffer.setSize (0, 0);
    }

    stopTimer();
}

juce::AudioProcessorValueTreeState::ParameterLayout PellitonV1AudioProcessor::createParameterLayout()
{
    namespace id = ParameterIds;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Each StringArray's order is its parameter's index order. The synced looper size defaults to
    // index 12, halfNoteLabel, and the synced macro size to index 3, oneBarLabel, so reordering
    // entries changes both the defaults and what a saved index means.
    const juce::StringArray noteDivisions { sixtyFourthNoteLabel, thirtySecondNoteLabel, tripletSixteenthNoteLabel,
                                            sixteenthNoteLabel, dottedSixteenthNoteLabel, tripletEighthNoteLabel,
                                            eighthNoteLabel, dottedEighthNoteLabel, tripletQuarterNoteLabel,
                                            quarterNoteLabel, dottedQuarterNoteLabel, tripletHalfNoteLabel,
                                            halfNoteLabel, dottedHalfNoteLabel, wholeNoteLabel };
    const juce::StringArray macroLengths { oneBeatLabel, twoBeatsLabel, threeBeatsLabel, oneBarLabel, fiveBeatsLabel,
                                           sixBeatsLabel, sevenBeatsLabel, twoBarsLabel, threeBarsLabel, fourBarsLabel,
                                           fiveBarsLabel, sixBarsLabel, sevenBarsLabel, eightBarsLabel };

    // Parameters are added in this order, each with its id, display name, range and default, and
    // the host lists them in the same order.
    layout.add (makeFloat (id::thresholdVolumeDb, "Threshold (db)", -60.0f, 0.0f, 1.0f, 1.0f, thresholdDefault));
    layout.add (makeFloat (id::dryVolumePercent, "Dry volume", 0.0f, 100.0f, 1.0f, 1.0f, dryVolumeDefault));
    layout.add (makeFloat (id::wetVolumePercent, "Wet volume", 0.0f, 100.0f, 1.0f, 1.0f, wetVolumeDefault));
    layout.add (std::make_unique<MetaBool> (idFor (id::tempoSynced), "Tempo syncing", false));
    layout.add (makeFloat (id::looperBufferLengthSeconds, "Looper size", 0.1f, 3.0f, 0.01f, 1.0f, looperSizeDefault));
    layout.add (std::make_unique<MetaChoice> (idFor (id::looperBufferLengthSynced), "Looper size (synced)", noteDivisions, 12));
    layout.add (std::make_unique<MetaInt> (idFor (id::looperBufferNumber), "Looper num", 1, 5, looperCountDefault));
    layout.add (makeFloat (id::slopCoefficient, "Jitter", 0.0f, 100.0f, 1.0f, 1.0f, jitterDefault));
    layout.add (makeFloat (id::decayRateSeconds, "Hold time", 1.0f, holdMaximum, 0.01f, 1.0f, holdDefault));
    layout.add (std::make_unique<MetaBool> (idFor (id::reversePlayback), "Reverse playback", reverseDefault));
    layout.add (std::make_unique<MetaInt> (idFor (id::semitonePlayback), "Pitch", -12, 12, 0));
    layout.add (std::make_unique<MetaChoice> (idFor (id::quantization), "Quantization",
                                              juce::StringArray { noneLabel, octavesLabel, octavesAndFifthsLabel }, 0));
    layout.add (makeFloat (id::crossfadeWindow, "Crossfade length", crossfadeRangeStart, crossfadeRangeEnd, 0.01f, 1.0f, crossfadeDefault));
    layout.add (makeFloat (id::randomSkipPercentage, "Random skip", 0.0f, 100.0f, 1.0f, 1.0f, 0.0f));
    layout.add (std::make_unique<MetaChoice> (idFor (id::fadeTimeMode), "Fade time mode",
                                              juce::StringArray { secondsLabel, percentageLabel }, 0));
    layout.add (makeFloat (id::fadeTimeSeconds, "Fade time (seconds)", 0.05f, 5.0f, 0.05f, 1.0f, 0.5f));
    layout.add (makeFloat (id::fadeTimePercentage, "Fade time (percentage of loop)", 1.0f, 200.0f, 1.0f, 1.0f, 100.0f));
    layout.add (makeFloat (id::highpassFrequency, "High-pass freq", 50.0f, 2000.0f, 1.0f, 0.5f, 50.0f));
    layout.add (makeFloat (id::lowpassFrequency, "Low-pass freq", 500.0f, 15000.0f, 1.0f, 0.5f, 15000.0f));
    // Transport syncing defaults to index 1, pauseLabel.
    layout.add (std::make_unique<MetaChoice> (idFor (id::transportControl), "Transport syncing",
                                              juce::StringArray { noTransportControlLabel, pauseLabel, restartLabel, stopLabel }, 1));
    layout.add (std::make_unique<MetaBool> (idFor (id::macroMode), "Macro-looper mode", false));
    layout.add (makeFloat (id::macroLooperBufferLengthSeconds, "Macro-looper size", 0.1f, 60.0f, 0.01f, 0.5f, macroLooperSizeDefault));
    layout.add (std::make_unique<MetaChoice> (idFor (id::macroLooperBufferLengthSynced), "Macro-looper size (synced)", macroLengths, 3));
    layout.add (makeFloat (id::macroDecayRateSeconds, "Macro hold time", 1.0f, macroHoldMaximum, 0.01f, 1.0f, macroHoldDefault));
    layout.add (std::make_unique<MetaBool> (idFor (id::liveMode), "Performance mode", false));
    layout.add (std::make_unique<MetaBool> (idFor (id::recordingEnabled), "Recording enabled", true));

    return layout;
}

// Each handle is found by id and cast to its type. A dynamic_cast gives null when the type made in
// createParameterLayout differs, so a parameter's type there and its cast here must be changed
// together.
void PellitonV1AudioProcessor::lookUpParameterHandles()
{
    namespace id = ParameterIds;
    auto floatParameter = [this] (const char* parameterId) { return dynamic_cast<juce::AudioParameterFloat*> (parameterState.getParameter (parameterId)); };
    auto parameter = [this] (const char* parameterId) { return parameterState.getParameter (parameterId); };

    thresholdVolumeDb = floatParameter (id::thresholdVolumeDb);
    looperBufferLengthSeconds = floatParameter (id::looperBufferLengthSeconds);
    macroLooperBufferLengthSeconds = floatParameter (id::macroLooperBufferLengthSeconds);
    slopCoefficient = floatParameter (id::slopCoefficient);
    randomSkipPercentage = floatParameter (id::randomSkipPercentage);
    decayRateSeconds = floatParameter (id::decayRateSeconds);
    macroDecayRateSeconds = floatParameter (id::macroDecayRateSeconds);
    crossfadeWindow = floatParameter (id::crossfadeWindow);
    fadeTimeSeconds = floatParameter (id::fadeTimeSeconds);
    fadeTimePercentage = floatParameter (id::fadeTimePercentage);
    highpassFrequency = floatParameter (id::highpassFrequency);
    lowpassFrequency = floatParameter (id::lowpassFrequency);
    dryVolumePercent = floatParameter (id::dryVolumePercent);
    wetVolumePercent = floatParameter (id::wetVolumePercent);

    tempoSynced = dynamic_cast<juce::AudioParameterBool*> (parameter (id::tempoSynced));
    macroMode = dynamic_cast<juce::AudioParameterBool*> (parameter (id::macroMode));
    reversePlayback = dynamic_cast<juce::AudioParameterBool*> (parameter (id::reversePlayback));
    recordingEnabled = dynamic_cast<juce::AudioParameterBool*> (parameter (id::recordingEnabled));
    liveMode = dynamic_cast<juce::AudioParameterBool*> (parameter (id::liveMode));
    looperBufferNumber = dynamic_cast<juce::AudioParameterInt*> (parameter (id::looperBufferNumber));
    semitonePlayback = dynamic_cast<juce::AudioParameterInt*> (parameter (id::semitonePlayback));
    looperBufferLengthSynced = dynamic_cast<juce::AudioParameterChoice*> (parameter (id::looperBufferLengthSynced));
    macroLooperBufferLengthSynced = dynamic_cast<juce::AudioParameterChoice*> (parameter (id::macroLooperBufferLengthSynced));
    quantization = dynamic_cast<juce::AudioParameterChoice*> (parameter (id::quantization));
    fadeTimeMode = dynamic_cast<juce::AudioParameterChoice*> (parameter (id::fadeTimeMode));
    transportControl = dynamic_cast<juce::AudioParameterChoice*> (parameter (id::transportControl));
}

// Each block loads the document afresh. A missing child leaves the field at its current value; a
// missing attribute gives true for tooltips and 0.0 for the scale.
void PellitonV1AudioProcessor::readSettingsAtConstruction()
{
    if (auto document = configNames.loadConfig())
        if (auto* tooltips = document->getChildByName (configNames.tooltipsTag))
            tooltipsEnabled = tooltips->getBoolAttribute (configNames.valueAttribute, true);

    if (auto document = configNames.loadConfig())
        if (auto* scale = document->getChildByName (configNames.scaleTag))
            uiScale = scale->getDoubleAttribute (configNames.valueAttribute, 0.0);
}

void PellitonV1AudioProcessor::setUiScale (double scale)
{
    // uiScale is updated in memory on every call, but the file is rewritten only when the value
    // moved beyond approximatelyEqual's tolerance, so repeated calls with the same scale cost no
    // disk write.
    const auto old = uiScale;
    uiScale = scale;

    if (juce::approximatelyEqual (old, scale))
        return;

    auto document = configNames.loadConfig();
    // Every scale element is removed, duplicates included, so the saved document holds exactly
    // one.
    while (auto* child = document->getChildByName (configNames.scaleTag))
        document->removeChildElement (child, true);

    document->createNewChildElement (configNames.scaleTag)->setAttribute (configNames.valueAttribute, scale);
    // The in-memory scale stands whether or not saveConfig succeeds.
    configNames.saveConfig (document.get());
}

//==============================================================================
const juce::String& PellitonV1AudioProcessor::choiceLabel (const juce::AudioParameterChoice& choice) const
{
    // (the label itself, which lives as long as the parameter: the audio block reads some every block)
    return choice.choices.getReference (juce::jlimit (0, choice.choices.size() - 1, choice.getIndex()));
}

// The comparison is by label, not by index, so it follows secondsLabel wherever it sits in the
// choice list.
bool PellitonV1AudioProcessor::isFadeTimeInSeconds() const
{
    return choiceLabel (*fadeTimeMode) == secondsLabel;
}

//==============================================================================
const juce::String PellitonV1AudioProcessor::getName() const { return "Velmarin"; }
// Nothing is freed here; the buffers are released in the destructor.
void PellitonV1AudioProcessor::releaseResources() {}
bool PellitonV1AudioProcessor::acceptsMidi() const { return false; }
bool PellitonV1AudioProcessor::producesMidi() const { return false; }
bool PellitonV1AudioProcessor::isMidiEffect() const { return false; }
// One program is reported, as hosts expect at least one, and program changes are ignored.
int PellitonV1AudioProcessor::getNumPrograms() { return 1; }
int PellitonV1AudioProcessor::getCurrentProgram() { return 0; }
void PellitonV1AudioProcessor::setCurrentProgram (int) {}
const juce::String PellitonV1AudioProcessor::getProgramName (int) { return {}; }
void PellitonV1AudioProcessor::changeProgramName (int, const juce::String&) {}

bool PellitonV1AudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    // Three layouts are accepted: mono to mono, mono to stereo and stereo to stereo; stereo to
    // mono is refused.
    return (input == mono && output == mono)
        || (input == mono && output == stereo)
        || (input == stereo && output == stereo);
}

double PellitonV1AudioProcessor::getTailLengthSeconds() const
{
    // Read from the parameter itself: a host may ask between its automation and the listeners.
    const auto hold = readHoldSetting();

    if (hold.infinite)
        return std::numeric_limits<double>::infinity();

    if (sampleRate <= 0)
        return 0.0; // nothing can play before the first preparation

    const auto loop = requiredBufferLength();
    const auto fade = fadeLengthSamples (loop);
    const auto holdSamples = (int) ((float) sampleRate * hold.seconds);
    // The tail is the loop, a fade at each end and the hold. For example, at 48000 Hz, a
    // 48000-sample loop, fades of 24000 and a 2 s hold give (48000 + 48000 + 96000) / 48000 = 4 s.
    return (double) ((loop + 2 * fade + holdSamples) / sampleRate);
}

// Clears the gain ramps, both filters and the limiter; the loop records and the input history are
// left as they are.
void PellitonV1AudioProcessor::reset()
{
    dryGain.reset();
    wetChain.get<wetGainIndex>().reset();
    wetChain.get<highpassIndex>().reset();
    wetChain.get<lowpassIndex>().reset();
    limiter.reset();
}

juce::AudioProcessorEditor* PellitonV1AudioProcessor::createEditor()
{
    // The editor gets the scale that was read from the settings or last set through setUiScale.
    return new PellitonV1AudioProcessorEditor (*this, parameterState, uiScale);
}

bool PellitonV1AudioProcessor::hasEditor() const { return true; }

// JUCE's plugin wrappers call this entry point to create each instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PellitonV1AudioProcessor();
}
