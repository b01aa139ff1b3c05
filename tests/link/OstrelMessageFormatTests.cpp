/*
 * Tests the binary format of link messages and the modulator progression inside them. Each of the
 * twelve message types is written and compared with hand-built bytes, then read back and compared
 * field by field. Further tests cover payloads the reader must refuse, values it maps or fills
 * with zero when missing or out of range, MIDI events rebuilt from one byte per int32, UTF-8 text
 * turned into valid strings with replacement characters, and a moved message leaving its storage
 * with the target. The expected bytes are little-endian and come from the shared int32, float64,
 * ints and concat helpers.
 */
#include "sequencer/ModulatorProgressionFormat.h"
#include "link/OstrelMessageFormat.h"
#include "sequencer/Utf8Text.h"
#include "tests/support/LittleEndianBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using velmarin::test::block;
using velmarin::test::Bytes;
using velmarin::test::bytesOf;
using velmarin::test::concat;
using velmarin::test::float64;
using velmarin::test::int32;
using velmarin::test::ints;

// Lays out the fields in wire order: type int32, synced byte, division int32, seconds float64,
// seven channel int32s and two flag bytes, 4+1+4+8+28+1+1 = 47 bytes.
Bytes progressionBytes (std::int32_t type, bool synced, std::int32_t division, double seconds,
                        std::array<std::int32_t, 7> channels, bool flagA, bool flagB)
{
    Bytes out;
    int32 (out, type);
    out.push_back (synced ? 1 : 0);
    int32 (out, division);
    float64 (out, seconds);
    for (const auto channel : channels)
        int32 (out, channel);
    out.push_back (flagA ? 1 : 0);
    out.push_back (flagB ? 1 : 0);
    return out;
}

// Reads a whole message from the bytes put into a memory block.
std::optional<OstrelMessage> read (const Bytes& bytes) { return readOstrelMessage (block (bytes)); }

// The arguments come in a different order from progressionBytes (seconds, then division, then
// synced), so the case tables pass the same values in different positions.
ModulatorProgression progression (std::int32_t type, double seconds, std::int32_t division, bool synced,
                                  std::array<std::int32_t, 7> channels, bool flagA, bool flagB)
{
    ModulatorProgression p;
    p.type = type;
    p.seconds = seconds;
    p.division = division;
    p.synced = synced;
    p.laneChannels = channels;
    p.reservedFlagA = flagA;
    p.reservedFlagB = flagB;
    return p;
}

TEST (ModulatorProgressionFormat, GoldenBytesAndReadChecks)
{
    const auto p = progression (3, 1.25, 12, false, { 1, 2, 3, 4, 5, 6, 16 }, true, false);
    juce::MemoryOutputStream stream;
    writeModulatorProgression (stream, p);
    const auto golden = progressionBytes (3, false, 12, 1.25, { 1, 2, 3, 4, 5, 6, 16 }, true, false);
    // The 47 bytes are the sum worked out above progressionBytes.
    ASSERT_EQ (golden.size(), 47u);
    EXPECT_EQ (bytesOf (stream.getMemoryBlock()), golden);

    struct Case { Bytes bytes; ModulatorProgression expected; };
    const auto defaults = ModulatorProgression::defaultProgression();
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    // Some bad values spoil the whole progression and others are corrected on their own. Type 4 or
    // -1, division 23 and NaN seconds give the default progression. Seconds are clamped instead:
    // -1 and minus infinity become 0, 75 and infinity become 60. Channel 16 is kept, while 17 and
    // -1 become 0. Missing bytes read as zeros, not as the default.
    const Case cases[] = {
        { golden, p },
        { progressionBytes (0, true, 22, -1.0, {}, false, true), progression (0, 0.0, 22, true, {}, false, true) },
        { progressionBytes (1, true, 0, 75.0, { 17, -1, 0, 0, 0, 0, 0 }, true, true), progression (1, 60.0, 0, true, {}, true, true) },
        { progressionBytes (4, false, 3, 1.0, { 1 }, false, false), defaults },
        { progressionBytes (-1, false, 3, 1.0, {}, false, false), defaults },
        { progressionBytes (2, false, 23, 1.0, {}, false, false), defaults },
        { progressionBytes (2, false, 3, nan, {}, false, false), defaults },
        { progressionBytes (2, false, 3, inf, {}, false, false), progression (2, 60.0, 3, false, {}, false, false) },
        { progressionBytes (2, false, 3, -inf, {}, false, false), progression (2, 0.0, 3, false, {}, false, false) },
        { {}, progression (0, 0.0, 0, false, {}, false, false) }, // every field read from missing bytes
    };
    for (const auto& c : cases)
    {
        juce::MemoryInputStream in (c.bytes.data(), c.bytes.size(), false);
        EXPECT_EQ (readModulatorProgression (in), c.expected);
        // Every case, even one that falls back to the default, must consume exactly its 47 bytes
        // (or the empty input), so the fields after a progression stay aligned.
        EXPECT_TRUE (in.isExhausted());
    }
}

TEST (OstrelMessageFormat, GoldenBytesOfEveryType)
{
    std::vector<std::pair<OstrelMessage, Bytes>> table;
    const auto add = [&table] (OstrelMessage m, Bytes b) { table.emplace_back (std::move (m), std::move (b)); };

    {
        OstrelMessage m;
        m.type = OstrelMessage::Type::modulatorUpdate;
        m.address = 2;
        m.selector = 13;
        m.kind = 7;
        m.progression = progression (2, 0.5, 9, true, {}, true, true);
        const std::uint8_t data[] = { 0xAA, 0xBB, 0xCC };
        m.updateData.append (data, 3);
        // A modulator update is type 0, then address, selector and kind as int32s, the 47-byte
        // progression, and a length-prefixed block of data.
        add (std::move (m), concat ({ ints ({ 0, 2, 13, 7 }), progressionBytes (2, true, 9, 0.5, {}, true, true), ints ({ 3 }), { 0xAA, 0xBB, 0xCC } }));
    }
    {
        OstrelMessage m;
        m.type = OstrelMessage::Type::modulatorSyncRequest;
        // A sync request is nothing but its type.
        add (std::move (m), { 0x01, 0x00, 0x00, 0x00 });
    }
    {
        OstrelMessage m;
        m.type = OstrelMessage::Type::modulatorSync;
        m.syncEntries[0].kind = 3;
        m.syncEntries[0].bytes.append ("\x01\x02", 2);
        m.syncEntries[4].kind = 7;
        m.syncEntries[4].bytes.append ("\x09", 1);
        m.syncLooperCount = 5;
        // A sync is type 2, then five entries of kind, length and bytes, with unset entries
        // written as kind 0 and length 0, then the looper count: entry 0 is 3, 2, {1, 2}; entries
        // 1 to 3 are zeros; entry 4 is 7, 1, {9}; the count is 5.
        add (std::move (m), concat ({ ints ({ 2, 3, 2 }), { 1, 2 }, ints ({ 0, 0, 0, 0, 0, 0, 7, 1 }), { 9 }, ints ({ 5 }) }));
    }
    {
        OstrelMessage m;
        m.type = OstrelMessage::Type::midi;
        m.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        // After type 3 comes a count of byte values, each value carried in its own int32: four for
        // the sample position (0), two for the event length (3), then the note-on bytes 0x90,
        // 0x3C, 0x64.
        add (std::move (m), ints ({ 3, 9, 0, 0, 0, 0, 3, 0, 0x90, 0x3C, 0x64 }));
    }
    {
        OstrelMessage m;
        m.type = OstrelMessage::Type::reverse;
        m.reverse.modes = { 1, 2, 0, 1, 2, 0, 1 };
        // Reverse is type 4 followed by seven int32 modes.
        add (std::move (m), ints ({ 4, 1, 2, 0, 1, 2, 0, 1 }));
    }
    {
        OstrelMessage m;
        m.type = OstrelMessage::Type::slideTime;
        m.slideFlag = true;
        m.slideTime = 0.75;
        Bytes b = ints ({ 5 });
        b.push_back (1);
        float64 (b, 0.75);
        // Slide time is type 5, a flag byte, then a float64.
        add (std::move (m), b);
    }
    {
        OstrelMessage m;
        m.type = OstrelMessage::Type::quantizedPitches;
        m.pitches = { 0, 4, 7 };
        Bytes b = ints ({ 6 });
        b.push_back (0);
        // Quantized pitches are type 6, a flag byte, a count, then one int32 for each pitch.
        add (std::move (m), concat ({ b, ints ({ 3, 0, 4, 7 }) }));
    }
    {
        OstrelMessage m;
        m.type = OstrelMessage::Type::playback;
        m.playback = OstrelMessage::PlaybackMessage::stop;
        // Playback is type 7 followed by an int32 value, and 1 stands for stop.
        add (std::move (m), { 0x07, 0, 0, 0, 0x01, 0, 0, 0 });
    }
    {
        OstrelMessage m;
        m.type = OstrelMessage::Type::playbackSync;
        m.playbackSync = OstrelMessage::PlaybackSyncMessage::off;
        add (std::move (m), ints ({ 8, 0 }));
    }
    {
        OstrelMessage m;
        m.type = OstrelMessage::Type::stateRequest;
        add (std::move (m), ints ({ 9 }));
    }
    {
        OstrelMessage m;
        m.type = OstrelMessage::Type::state;
        m.stateXml = "<a/>";
        // Text fields are UTF-8 ending in a zero byte.
        add (std::move (m), concat ({ ints ({ 10 }), { '<', 'a', '/', '>', 0 } }));
    }
    {
        OstrelMessage m;
        m.type = OstrelMessage::Type::loadPreset;
        m.presetName = juce::String::fromUTF8 ("M\xc3\xbc");
        m.presetXml = "<p/>";
        // A preset carries two zero-terminated strings, the name and then the XML; the u with
        // umlaut takes the two bytes C3 BC.
        add (std::move (m), concat ({ ints ({ 11 }), { 'M', 0xC3, 0xBC, 0, '<', 'p', '/', '>', 0 } }));
    }

    // Twelve entries, one for each type 0 to 11; type 12 is refused below.
    ASSERT_EQ (table.size(), 12u);
    for (const auto& [message, golden] : table)
    {
        SCOPED_TRACE (message.type);
        EXPECT_EQ (bytesOf (writeOstrelMessage (message)), golden);

        // Round trip: what was written reads back as the same members of its type.
        const auto back = read (golden);
        ASSERT_TRUE (back.has_value());
        EXPECT_EQ (back->type, message.type);
        EXPECT_EQ (back->address, message.address);
        EXPECT_EQ (back->selector, message.selector);
        EXPECT_EQ (back->kind, message.kind);
        EXPECT_EQ (back->progression, message.progression);
        EXPECT_EQ (bytesOf (back->updateData), bytesOf (message.updateData));
        for (size_t i = 0; i < 5; ++i)
        {
            EXPECT_EQ (back->syncEntries[i].kind, message.syncEntries[i].kind);
            EXPECT_EQ (bytesOf (back->syncEntries[i].bytes), bytesOf (message.syncEntries[i].bytes));
        }
        EXPECT_EQ (back->syncLooperCount, message.syncLooperCount);
        EXPECT_EQ (back->midi.data, message.midi.data);
        EXPECT_EQ (back->reverse, message.reverse);
        EXPECT_EQ (back->slideFlag, message.slideFlag);
        EXPECT_EQ (back->slideTime, message.slideTime);
        EXPECT_EQ (back->pitches, message.pitches);
        EXPECT_EQ (back->playback, message.playback);
        EXPECT_EQ (back->playbackSync, message.playbackSync);
        EXPECT_EQ (back->stateXml, message.stateXml);
        EXPECT_EQ (back->presetName, message.presetName);
        EXPECT_EQ (back->presetXml, message.presetXml);
    }
}

TEST (OstrelMessageFormat, RefusedPayloads)
{
    // Refused cases include a payload too short for its type int32, a type outside 0 to 11, update
    // address 5 or -1 (address 4 is accepted in the next test), and any declared length running
    // past the end, up to a pitch count of 0x7FFFFFFF.
    const Bytes cases[] = {
        {},
        { 0x07, 0x00, 0x00 },
        { 0x0C, 0x00, 0x00, 0x00 },                          // type 12
        { 0xFF, 0xFF, 0xFF, 0xFF },                          // type -1
        ints ({ 0, 5 }),                                     // update address 5
        ints ({ 0, -1 }),
        concat ({ ints ({ 0, 0, 0, 1 }), progressionBytes (2, true, 9, 0.5, {}, true, true), ints ({ 4 }), { 1, 2, 3 } }), // block past the end
        concat ({ ints ({ 2, 1, 10 }), { 1, 2 } }),          // sync block past the end
        ints ({ 3, 3, 0, 0, 0 }),                            // midi count past the end
        ints ({ 3, 5, 0, 0, 0, 0, 0 }),                      // fewer than six bytes for an event header
        ints ({ 3, 8, 0, 0, 0, 0, 3, 0, 0x90, 0x3C }),       // event length past the end
        ints ({ 3, 7, 0, 0, 0, 0, 0, 0, 0x90 }),             // stray byte after an empty event
        concat ({ ints ({ 6 }), { 0 }, ints ({ 2, 5 }) }),   // pitch count past the end
        concat ({ ints ({ 6 }), { 0 }, ints ({ 0x7FFFFFFF }) }),
    };
    // Fixed fields that are missing read as zero, whereas a length that points beyond the payload
    // refuses the whole message.
    for (const auto& bytes : cases)
        EXPECT_FALSE (read (bytes).has_value()) << bytes.size() << " bytes";
}

TEST (OstrelMessageFormat, MappedAndMissingValues)
{
    // Four zero bytes: a modulator update whose every field reads from missing bytes.
    const auto empty = read ({ 0, 0, 0, 0 });
    ASSERT_TRUE (empty.has_value());
    EXPECT_EQ (empty->type, OstrelMessage::Type::modulatorUpdate);
    EXPECT_EQ (empty->address, 0);
    EXPECT_EQ (empty->kind, 0);
    EXPECT_EQ (empty->progression, progression (0, 0.0, 0, false, {}, false, false));
    EXPECT_EQ (empty->updateData.getSize(), 0u);

    struct Case { Bytes bytes; std::function<void (const OstrelMessage&)> check; };
    // Negative counts or lengths (midi -4, pitches -2, block -8) give empty contents rather than a
    // refusal. Text stops at its first zero byte or at the end. A float64 with only two bytes
    // reads as 0. Playback 5, and a missing playback value, read as start. Reverse modes {1, 2, 3,
    // 1, 1, 1, 1} read as {1, 2, 0, 0, 0, 0, 0}, and missing modes read as 0.
    const Case cases[] = {
        { ints ({ 0, 4 }), [] (const OstrelMessage& m) { EXPECT_EQ (m.address, 4); } },
        { ints ({ 4, 1, 2, 3, 1, 1, 1, 1 }), [] (const OstrelMessage& m)
          { EXPECT_EQ (m.reverse.modes, (std::array<std::int32_t, 7> { 1, 2, 0, 0, 0, 0, 0 })); } },
        { ints ({ 4, 2, 2 }), [] (const OstrelMessage& m)
          { EXPECT_EQ (m.reverse.modes, (std::array<std::int32_t, 7> { 2, 2, 0, 0, 0, 0, 0 })); } },
        { ints ({ 7, 5 }), [] (const OstrelMessage& m) { EXPECT_EQ (m.playback, OstrelMessage::PlaybackMessage::start); } },
        { ints ({ 7, 2 }), [] (const OstrelMessage& m) { EXPECT_EQ (m.playback, OstrelMessage::PlaybackMessage::stopAndReset); } },
        { ints ({ 7 }), [] (const OstrelMessage& m) { EXPECT_EQ (m.playback, OstrelMessage::PlaybackMessage::start); } },
        { ints ({ 8, 7 }), [] (const OstrelMessage& m)
          { EXPECT_EQ (m.playbackSync, OstrelMessage::PlaybackSyncMessage::followHostAndResetOnStop); } },
        { ints ({ 8, 1 }), [] (const OstrelMessage& m) { EXPECT_EQ (m.playbackSync, OstrelMessage::PlaybackSyncMessage::followHost); } },
        { ints ({ 3, 0 }), [] (const OstrelMessage& m) { EXPECT_TRUE (m.midi.isEmpty()); } },
        { ints ({ 3, -4 }), [] (const OstrelMessage& m) { EXPECT_TRUE (m.midi.isEmpty()); } },
        { concat ({ ints ({ 6 }), { 1 }, ints ({ -2 }) }), [] (const OstrelMessage& m)
          { EXPECT_TRUE (m.pitchesFlag); EXPECT_TRUE (m.pitches.isEmpty()); } },
        { concat ({ ints ({ 5 }), { 1, 0, 0 } }), [] (const OstrelMessage& m)
          { EXPECT_TRUE (m.slideFlag); EXPECT_EQ (m.slideTime, 0.0); } },
        { concat ({ ints ({ 10 }), { 'a', 'b', 0, 'c' } }), [] (const OstrelMessage& m) { EXPECT_EQ (m.stateXml, "ab"); } },
        { concat ({ ints ({ 11 }), { 'n' } }), [] (const OstrelMessage& m)
          { EXPECT_EQ (m.presetName, "n"); EXPECT_EQ (m.presetXml, ""); } },
        { concat ({ ints ({ 1 }), { 9, 9, 9 } }), [] (const OstrelMessage& m) { EXPECT_EQ (m.type, 1); } }, // trailing bytes ignored
        // An out-of-range progression gives the default and the block is still read at offset 63.
        { concat ({ ints ({ 0, 0, 0, 3 }), progressionBytes (4, false, 3, 2.0, {}, false, false), ints ({ 1 }), { 0x5A } }),
          [] (const OstrelMessage& m)
          {
              // The block starts after four int32s and the 47-byte progression, 16 + 47 = 63,
              // whatever values the progression held.
              EXPECT_EQ (m.progression, ModulatorProgression::defaultProgression());
              ASSERT_EQ (m.updateData.getSize(), 1u);
              EXPECT_EQ (m.updateData[0], (char) 0x5A);
          } },
        // A negative block size is an empty block.
        { concat ({ ints ({ 0, 1, 0, 0 }), progressionBytes (2, true, 9, 0.5, {}, true, true), ints ({ -8 }) }),
          [] (const OstrelMessage& m) { EXPECT_EQ (m.updateData.getSize(), 0u); } },
    };

    for (const auto& c : cases)
    {
        const auto message = read (c.bytes);
        ASSERT_TRUE (message.has_value()) << c.bytes.size() << " bytes";
        c.check (*message);
    }
}

TEST (OstrelMessageFormat, MidiEventsAreRebuiltWhole)
{
    // Each int32 carries one byte (its lowest); events of one and two bytes, and one that claims
    // more bytes than its status needs, come out as whole events that never read past their end.
    const auto message = read (ints ({ 3, 25,
                                       0x10, 0, 0, 0, 1, 0, 0xF8,                // clock, one byte, at 16
                                       0x20, 0, 0, 0, 2, 0, 0xC1, 0x05,          // program change, two bytes, at 32
                                       0x05, 0, 0, 0, 4, 0, 0x1090, 0x40, 0x50, 0x60 })); // note-on, lowest bytes 90 40 50, a fourth byte
    ASSERT_TRUE (message.has_value());

    std::vector<std::pair<int, Bytes>> events;
    for (const auto metadata : message->midi)
    {
        const auto* data = metadata.data;
        events.emplace_back (metadata.samplePosition, Bytes (data, data + metadata.numBytes));
    }
    const std::vector<std::pair<int, Bytes>> expected { { 5, { 0x90, 0x40, 0x50 } }, { 16, { 0xF8 } }, { 32, { 0xC1, 0x05 } } };
    EXPECT_EQ (events, expected);
}

TEST (Utf8Text, MalformedBytesBecomeReplacementCharacters)
{
    struct Case { Bytes bytes; std::vector<juce::juce_wchar> expected; };
    constexpr juce::juce_wchar bad = 0xFFFD;
    // Each malformed byte gives one U+FFFD of its own: an overlong pair gives two, a surrogate
    // three, and a sequence past U+10FFFF four. Decoding stops at the first zero byte.
    const Case cases[] = {
        { { 'a', 'b', 'c' }, { 'a', 'b', 'c' } },
        { { 'M', 0xC3, 0xBC }, { 'M', 0xFC } },
        { { 0xF0, 0x9F, 0x8E, 0xB5 }, { 0x1F3B5 } },
        { { 'a', 0xD5 }, { 'a', bad } },                  // ends inside a sequence
        { { 0xE2, 0x82 }, { bad, bad } },                  // truncated
        { { 0xD5, 'x' }, { bad, 'x' } },                   // lead byte without continuation
        { { 0x80, 'x' }, { bad, 'x' } },                   // stray continuation byte
        { { 0xC0, 0xAF }, { bad, bad } },                  // overlong
        { { 0xED, 0xA0, 0x80 }, { bad, bad, bad } },       // surrogate
        { { 0xF4, 0x90, 0x80, 0x80 }, { bad, bad, bad, bad } }, // past U+10FFFF
        { { 'a', 0, 'b' }, { 'a' } },                      // ends at a zero
        { {}, {} },
    };

    for (const auto& c : cases)
    {
        const auto text = decodeUtf8Text (c.bytes.data(), c.bytes.size());
        std::vector<juce::juce_wchar> characters;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            characters.push_back (*p);
        EXPECT_EQ (characters, c.expected) << c.bytes.size() << " bytes";
        // The added 1 takes in the terminating zero, so the check covers the whole string the
        // decoder returned.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) text.getNumBytesAsUTF8() + 1));
    }

    // Strings of link messages go through it: a preset text cut inside a sequence stays inside its string.
    const auto message = read (concat ({ ints ({ 11 }), { '<', 'p', 0xE2, 0 }, { '<', 0xD5 } }));
    ASSERT_TRUE (message.has_value());
    EXPECT_EQ (message->presetName, juce::String ("<p") + juce::String::charToString (bad));
    EXPECT_EQ (message->presetXml, juce::String ("<") + juce::String::charToString (bad));
    // A lone < followed by a replacement character is not well-formed, so parsing must fail
    // instead of yielding a document.
    EXPECT_EQ (juce::XmlDocument::parse (message->presetXml), nullptr);
}

TEST (OstrelMessageFormat, MovingAMessageLeavesItsStorageWithTheTarget)
{
    OstrelMessage source;
    source.updateData.append ("abc", 3);
    source.pitches = { 1, 2 };
    source.stateXml = "text";
    source.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 1), 0);

    // Move construction; the checks on source below require every member to be left empty by the
    // move.
    const auto target = std::move (source);
    EXPECT_EQ (target.updateData.getSize(), 3u);
    EXPECT_EQ (target.pitches.size(), 2);
    EXPECT_EQ (target.stateXml, "text");
    EXPECT_FALSE (target.midi.isEmpty());
    EXPECT_EQ (source.updateData.getSize(), 0u); // NOLINT: moved-from state is part of the record's contract
    EXPECT_TRUE (source.pitches.isEmpty());
    EXPECT_TRUE (source.stateXml.isEmpty());
    EXPECT_TRUE (source.midi.isEmpty());
}
} // namespace
