// One refresh of the editor's animated main panel, headless, at editor scales 1.0 and 2.0: the
// refresh itself, then painting what it asked to have repainted, as a window does, while five
// loops and the recorder move through the looper grid (ns_per_tick). Beside it the same refresh
// followed by a repaint of the whole editor, as every refresh once did.
#include "BenchmarkSupport.h"

#include "processor/PellitonV1AudioProcessor.h"
#include "tests/ui/PartialRepaintWindow.h"
#include "ui/PellitonV1AudioProcessorEditor.h"

#include <cmath>
#include <memory>

namespace
{
using namespace VelmarinBench;

// Short tones a few times a second: each records a loop, so loops come, play and are replaced.
void playPhrase (PellitonV1AudioProcessor& processor, juce::AudioBuffer<float>& buffer, long long& elapsed, int numSamples)
{
    juce::MidiBuffer midi;

    for (int done = 0; done < numSamples; done += buffer.getNumSamples())
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto sample = elapsed + i;
                const auto gain = sample % 40000 < 6000 ? 0.5f : 0.0f;
                buffer.setSample (channel, i, gain * (float) std::sin (juce::MathConstants<double>::twoPi * 330.0 * (double) sample / sampleRate));
            }
        }

        processor.processBlock (buffer, midi);
        elapsed += buffer.getNumSamples();
    }
}

void refreshTick (benchmark::State& state, bool wholeEditor)
{
    const TemporaryHome home;
    PellitonV1AudioProcessor processor;
    processor.prepareToPlay (sampleRate, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    long long elapsed = 0;

    const auto scale = (float) state.range (0) / 100.0f;
    std::unique_ptr<PellitonV1AudioProcessorEditor> editor (dynamic_cast<PellitonV1AudioProcessorEditor*> (processor.createEditor()));
    editor->setSize ((int) (768.0f * scale), (int) (580.0f * scale));
    auto& panel = editor->getPanel();

    {
        velmarin::test::PartialRepaintWindow window (*editor);
        window.picture = window.paintWhole();

        // Loops playing before the first measured tick.
        for (int tick = 0; tick < 40; ++tick)
        {
            playPhrase (processor, buffer, elapsed, 4096);
            panel.refresh();
            window.paintAskedAreas();
        }

        for (auto _ : state)
        {
            state.PauseTiming();
            playPhrase (processor, buffer, elapsed, 4096); // 85 ms of audio between two refreshes
            state.ResumeTiming();

            panel.refresh();

            if (wholeEditor)
            {
                window.takeAreas();
                benchmark::DoNotOptimize (window.paintWhole());
            }
            else
            {
                benchmark::DoNotOptimize (window.paintAskedAreas());
            }
        }
    }

    state.counters["ns_per_tick"] = benchmark::Counter ((double) state.iterations() * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    processor.editorBeingDeleted (editor.get());
}

void BM_EditorRefresh (benchmark::State& state)
{
    refreshTick (state, false);
}

void BM_EditorRefreshWholeEditor (benchmark::State& state)
{
    refreshTick (state, true);
}
} // namespace

// The argument is the editor scale in hundredths.
BENCHMARK (BM_EditorRefresh)->Arg (100)->Arg (200)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EditorRefreshWholeEditor)->Arg (100)->Arg (200)->Unit (benchmark::kMicrosecond);
