/*
 * Drives six note-processing modules through random MIDI blocks, random setting changes and
 * run-state switches, then checks that every note-on a module sent out was matched by a note-off.
 * Each entry from noteModuleCases supplies a factory and a change function. The test seeds both
 * the module and its own generator from the round number, so a failing round can be rerun.
 * SoundingVoices reads each processed buffer in place and keeps an open-voice count per channel
 * and note. Any count still above zero after a long release tail fails the round.
 */
#include "sequencer/ChannelsMidiModule.h"
#include "sequencer/ChordMidiModule.h"
#include "sequencer/LimiterMidiModule.h"
#include "sequencer/ProbabilityMidiModule.h"
#include "sequencer/RhythmMidiModule.h"
#include "sequencer/TimingMidiModule.h"
#include "tests/sequencer/FreeClockTestSupport.h"
#include "tests/sequencer/MidiEventTestSupport.h"
#include "tests/sequencer/ModuleBlockBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace
{
using namespace velmarin::test;

// What a receiver keeps sounding: each note-on starts a voice of its channel and number, each
// note-off ends one of them.
class SoundingVoices
{
public:
    // Counts are kept per channel and note number, so two note-ons of one key need two note-offs.
    // A note-off with no open voice is ignored rather than pushing the count below zero, so a
    // stray note-off cannot hide a later stuck note.
    void hear (const juce::MidiBuffer& midi)
    {
        for (const auto& e : heardEventsOf (midi))
        {
            // The low nibble of the status byte is the zero-based channel and data1 the note
            // number, giving indices 0..15 and 0..127, the table's sizes.
            auto& voices = count[(size_t) (e.status & 0x0F)][(size_t) e.data1];
            if ((e.status & 0xF0) == 0x90)
                ++voices;
            else if ((e.status & 0xF0) == 0x80 && voices > 0)
                --voices;
        }
    }

    // Reports each still-open voice as a note-on at time 0, with the one-based channel and the
    // open count as velocity, so a failure shows which keys stuck and how often. For example, two
    // unmatched note-ons of note 62 on channel 2 come out as noteOn (0, 2, 62, 2).
    std::vector<MidiEvent> left() const
    {
        std::vector<MidiEvent> notes;
        for (int channel = 0; channel < 16; ++channel)
            for (int note = 0; note < 128; ++note)
                if (count[(size_t) channel][(size_t) note] > 0)
                    notes.push_back (noteOn (0, channel + 1, note, count[(size_t) channel][(size_t) note]));
        return notes;
    }

private:
    // Open-voice counts, zero-initialised, indexed [channel 0..15][note 0..127].
    std::array<std::array<int, 128>, 16> count {};
};

// One note module under random play: notes on two channels, often the same numbers (repeats),
// stray note-offs for keys not held, and now and then a burst of 30 held at once (full tables),
// with the module's modes and settings changed, and stops and resets, at random between blocks.
struct NoteModuleCase
{
    const char* name;
    // Builds a fresh module for one round; the seed lets a module with its own generator replay
    // the same choices.
    std::function<std::unique_ptr<MidiModule> (SequencerContext&, juce::int64 seed)> make;
    // A random change of mode or settings between two blocks.
    std::function<void (MidiModule&, SequencerContext&, juce::Random&)> change;
};

// Packs the values as consecutive 4-byte integers through ModuleBlockBytes, the form
// loadModuleData takes here; {2, 45, 60} becomes a 12-byte block with values at offsets 0, 4 and
// 8.
juce::MemoryBlock int32Block (std::initializer_list<std::int32_t> values)
{
    ModuleBlockBytes block (values.size() * 4);
    size_t offset = 0;
    for (const auto value : values)
    {
        block.int32At (offset, value);
        offset += 4;
    }
    return block.get();
}

// Picks one of three run states with equal odds, so stops, stop-and-reset and resumes all happen
// mid-play.
void stopOrRestart (MidiModule& module, juce::Random& random)
{
    switch (random.nextInt (3))
    {
        case 0: module.setRunStateStopped(); break;
        case 1: module.setRunStateStopAndReset(); break;
        default: module.setRunStateRunning(); break;
    }
}

std::vector<NoteModuleCase> noteModuleCases()
{
    return {
        { "probability",
          [] (SequencerContext& context, juce::int64 seed)
          {
              auto module = std::make_unique<ProbabilityMidiModule> (&context, nullptr);
              // Seeding the module's own generator makes a failing round replay the same
              // probability rolls.
              module->random.setSeed (seed);
              module->setSequencerMode (MODIFY, true);
              // The module is put in MODIFY mode and run on a clocked progression before play
              // begins, the same setup the rhythm case uses.
              runOnFreeClock (*module, progressionClocked, 0.005);
              return module;
          },
          [] (MidiModule& module, SequencerContext&, juce::Random& random)
          {
              // Half the changes set one of the first eight parameters to a random value from 0 to
              // 1; the rest switch the run state.
              if (random.nextBool())
                  module.setParameter (random.nextInt (8), random.nextFloat(), true);
              else
                  stopOrRestart (module, random);
          } },
        { "chord",
          [] (SequencerContext& context, juce::int64) { return std::make_unique<ChordMidiModule> (&context, nullptr); },
          [] (MidiModule& module, SequencerContext& context, juce::Random& random)
          {
              // Besides parameter changes, the chord case swaps the context's pitch set between a
              // seven-pitch and a three-pitch list while chords may be sounding.
              if (random.nextBool())
                  module.setParameter (random.nextInt (5), random.nextFloat(), true);
              else
                  context.QuantizedPitches = random.nextBool() ? juce::Array<int> { 0, 2, 4, 5, 7, 9, 11 } : juce::Array<int> { 0, 3, 7 };
          } },
        { "channels",
          [] (SequencerContext& context, juce::int64 seed)
          {
              auto module = std::make_unique<ChannelsMidiModule> (&context, nullptr);
              module->random.setSeed (seed);
              return module;
          },
          [] (MidiModule& module, SequencerContext&, juce::Random& random)
          {
              // One change in four switches the run state. The rest reload a six-integer settings
              // block whose first value ranges over 1..4 and whose third is either 3 or 0.
              if (random.nextInt (4) == 0)
                  stopOrRestart (module, random);
              else
                  module.loadModuleData (int32Block ({ 1 + random.nextInt (4), 1, random.nextBool() ? 3 : 0, 5, 0, 0 }));
          } },
        { "rhythm",
          [] (SequencerContext& context, juce::int64)
          {
              auto module = std::make_unique<RhythmMidiModule> (&context, nullptr);
              module->setSequencerMode (MODIFY, true);
              runOnFreeClock (*module, progressionClocked, 0.005);
              return module;
          },
          [] (MidiModule& module, SequencerContext&, juce::Random& random)
          {
              // The cast holds because this change function is paired only with the factory above,
              // which always makes a RhythmMidiModule.
              auto& rhythm = dynamic_cast<RhythmMidiModule&> (module);
              switch (random.nextInt (3))
              {
                  case 0:
                  {
                      // The rhythm mode: gate, or quantise keeping the latest or all.
                      auto data = rhythm.serialiseModuleData();
                      auto* bytes = static_cast<std::uint8_t*> (data.getData());
                      // The mode is written as four bytes, least significant first, just after the
                      // block header, and the whole block is reloaded; mode 2 becomes bytes 2, 0,
                      // 0, 0.
                      const auto mode = 1 + random.nextInt (3);
                      for (size_t i = 0; i < 4; ++i)
                          bytes[RhythmMidiModule::headSize + i] = (std::uint8_t) ((mode >> (8 * i)) & 0xFF);
                      rhythm.loadModuleData (data);
                      break;
                  }
                  case 1: rhythm.setParameter (36, random.nextFloat(), true); break; // Euclid steps
                  default: stopOrRestart (module, random); break;
              }
          } },
        { "limiter",
          [] (SequencerContext& context, juce::int64) { return std::make_unique<LimiterMidiModule> (&context, nullptr); },
          [] (MidiModule& module, SequencerContext&, juce::Random& random)
          {
              // Bottom ranges over 30..59 and top over bottom..bottom+29, so top is never below
              // bottom; bottom 45, for instance, gives a top between 45 and 74.
              const auto bottom = 30 + random.nextInt (30);
              module.loadModuleData (int32Block ({ 1 + random.nextInt (4), bottom, bottom + random.nextInt (30) }));
          } },
        { "timing",
          [] (SequencerContext& context, juce::int64 seed)
          {
              auto module = std::make_unique<TimingMidiModule> (&context, nullptr);
              module->random.setSeed (seed);
              module->setRunStateRunning();
              return module;
          },
          [] (MidiModule& module, SequencerContext&, juce::Random& random)
          {
              // Half the changes switch the run state and return before touching the settings.
              if (random.nextBool())
              {
                  stopOrRestart (module, random);
                  return;
              }
              ModuleBlockBytes block (TimingMidiModule::dataSize);
              // int32At and float64At return the block, so the fields are chained. The block holds
              // integers at offsets 0, 4, 16 and 20, a double below 0.8 at offset 8, and four step
              // values of 0..79 from offset 24.
              block.int32At (0, 1 + random.nextInt (3)).int32At (4, 1 + random.nextInt (3)).float64At (8, 0.8 * random.nextDouble());
              block.int32At (16, random.nextInt (60)).int32At (20, 1 + random.nextInt (4));
              for (size_t step = 0; step < 4; ++step)
                  block.int32At (24 + 4 * step, random.nextInt (80));
              module.loadModuleData (block.get());
          } },
    };
}

TEST (NoteModuleBalance, EveryNoteOnOutGetsItsNoteOffWhateverChangesBetween)
{
    // Every round's context points its output channel at this one value, which stays 1.0.
    std::atomic<float> outputChannel { 1.0f };
    for (const auto& c : noteModuleCases())
    {
        for (int round = 0; round < 200; ++round)
        {
            SCOPED_TRACE (testing::Message() << c.name << ", round " << round);
            SequencerContext context;
            context.setSampleRate (48000.0);
            context.setTempo (120.0);
            context.outputChannelRef = &outputChannel;
            // The module and the test's generator start from the same seed, so round 3 always uses
            // seed 310 and a round named by SCOPED_TRACE can be rerun alone.
            const juce::int64 seed = round * 101 + 7;
            auto module = c.make (context, seed);
            juce::Random random (seed);

            SoundingVoices voices;
            // Keys the test has pressed and not yet released, duplicates included, so the final
            // releases end every one.
            std::vector<std::pair<int, int>> held; // channel, note
            std::int64_t timeline = 0;
            // Processes the buffer in place, then counts what the module wrote out. The timeline
            // advances by each block's length, so sample positions continue from block to block.
            const auto process = [&] (juce::MidiBuffer& midi, int length)
            {
                module->processBlock (midi, length, timeline, 0, false);
                voices.hear (midi);
                timeline += length;
            };
            const auto runBlock = [&] (bool press)
            {
                // Block lengths run from 1 to 700 samples.
                const auto length = 1 + random.nextInt (700);
                juce::MidiBuffer midi;
                // Times in the order the events are made, so that no note-off comes before its note-on.
                auto at = 0;
                // A pressing block makes up to three events; an unpressed block adds none and only
                // lets time pass.
                for (int i = random.nextInt (4); press && i > 0; --i)
                {
                    // nextInt (length - at) returns less than length - at, so at never reaches
                    // length. With length 10 and at 0, at lands in 0..9, and the next step can add
                    // at most 9 - at.
                    at += random.nextInt (length - at);
                    if (random.nextInt (8) == 0)
                    {
                        // A stray note-off, for a key not held (a module before this one may pass
                        // one on): it must not end or strand another note.
                        const auto channel = 1 + random.nextInt (2);
                        const auto note = 60 + 2 * random.nextInt (3);
                        // If the chosen key is held, nothing is added for this step, so this
                        // note-off never cancels a real held note.
                        if (std::find (held.begin(), held.end(), std::make_pair (channel, note)) == held.end())
                            midi.addEvent (juce::MidiMessage::noteOff (channel, note), at);
                    }
                    else if (! held.empty() && random.nextBool())
                    {
                        // Releasing removes exactly one entry, so a key pressed twice stays held
                        // once.
                        const auto which = (size_t) random.nextInt ((int) held.size());
                        midi.addEvent (juce::MidiMessage::noteOff (held[which].first, held[which].second), at);
                        held.erase (held.begin() + (long) which);
                    }
                    else
                    {
                        const auto channel = 1 + random.nextInt (2);
                        const auto note = 60 + 2 * random.nextInt (3);
                        midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100), at);
                        held.emplace_back (channel, note);
                    }
                }
                // About one pressing block in 40 adds 30 note-ons, notes 20..49, at random times
                // within the block; they stay held until the final releases.
                if (press && random.nextInt (40) == 0)
                {
                    for (int i = 0; i < 30; ++i)
                    {
                        const auto channel = 1 + random.nextInt (2);
                        const auto note = 20 + i;
                        midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) 90), random.nextInt (length));
                        held.emplace_back (channel, note);
                    }
                }

                process (midi, length);
            };

            for (int block = 0; block < 300; ++block)
            {
                // Before each of the 300 blocks there is a one-in-six chance of a change, always
                // between blocks and never inside one.
                if (random.nextInt (6) == 0)
                    c.change (*module, context, random);
                runBlock (true);
            }

            // Every key let go, then time for whatever waits (delays, quantised notes) to end.
            juce::MidiBuffer releases;
            for (const auto& [channel, note] : held)
                releases.addEvent (juce::MidiMessage::noteOff (channel, note), 0);
            // All held keys are released at sample 0 of a 64-sample block.
            process (releases, 64);
            // A module left stopped by the last change is set running again, so anything it holds
            // back can play out.
            module->setRunStateRunning();
            // The 200 unpressed blocks average about 350 samples each: roughly 70,000 samples, or
            // 1.46 seconds at 48 kHz, about three beats at 120 BPM.
            for (int block = 0; block < 200; ++block)
                runBlock (false);

            EXPECT_EQ (voices.left(), std::vector<MidiEvent> {}) << "notes left sounding (velocity: how many)";
        }
    }
}
} // namespace
