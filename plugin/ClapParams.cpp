/*
 * Presents the processor's JUCE parameters to the host as CLAP parameters. buildParamSlots makes
 * one ParamSlot per parameter, with an id hashed from its string id or taken from its index, flags
 * derived from its JUCE type, and its plain range. slotsById, sorted by id, serves findSlot's
 * binary search, and slotByParameterIndex maps JUCE indices back to slots. The host-facing
 * callbacks in paramsExtension read and convert through these slots, with toNormalised and toPlain
 * translating between the host's plain values and JUCE's 0 to 1 values. paramsFlush lets the host
 * exchange parameter events outside process().
 */
#include "ClapProcessorPlugin.h"
#include "ClapCallScopes.h"
#include "ClapText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// clap.params: the processor's parameters as CLAP parameters, with stable ids,
// plain ranges and text conversions.

namespace velmarin::clap
{

namespace
{
// Index ids have this bit set and hashed ids never do, so the two kinds cannot collide: slot 5
// without a string id gets 0x80000005.
constexpr uint32_t indexIdFlag = 0x80000000u;   // ids of parameters without a string id
} // namespace

// XORs in each UTF-8 byte, then multiplies, so the same string always gives the same id. Masking
// the top bit keeps every hashed id below indexIdFlag.
clapabi::Id stableParamId (const juce::String& parameterId) noexcept
{
    uint32_t hash = 2166136261u;

    for (auto* p = reinterpret_cast<const unsigned char*> (parameterId.toRawUTF8()); *p != 0; ++p)
    {
        hash ^= *p;
        hash *= 16777619u;
    }

    return hash & 0x7fffffffu;
}

// Each entry forwards to the object found through of (p). Null output pointers become false here,
// which is why the member functions can take references.
const clapabi::PluginParams ProcessorPlugin::paramsExtension {
    [] (const clapabi::Plugin* p) { return of (p).paramCount(); },
    [] (const clapabi::Plugin* p, uint32_t index, clapabi::ParamInfo* info) { return info != nullptr && of (p).paramInfo (index, *info); },
    [] (const clapabi::Plugin* p, clapabi::Id id, double* value) { return value != nullptr && of (p).paramValue (id, *value); },
    [] (const clapabi::Plugin* p, clapabi::Id id, double value, char* buffer, uint32_t capacity)
    {
        return of (p).paramValueToText (id, value, buffer, capacity);
    },
    [] (const clapabi::Plugin* p, clapabi::Id id, const char* text, double* value)
    {
        return text != nullptr && value != nullptr && of (p).paramTextToValue (id, text, *value);
    },
    [] (const clapabi::Plugin* p, const clapabi::InputEvents* in, const clapabi::OutputEvents* out) { of (p).paramsFlush (in, out); }
};

// Clamps to the slot's plain range before converting: with a range of 20 to 20000, a plain 50000
// gives the normalised value of 20000. Without a RangedAudioParameter the range is 0 to 1 and the
// value passes through.
float ProcessorPlugin::ParamSlot::toNormalised (double plain) const noexcept
{
    const auto clamped = std::clamp (plain, minValue, maxValue);

    if (ranged != nullptr)
        return ranged->convertTo0to1 (static_cast<float> (clamped));

    return static_cast<float> (clamped);
}

// Clamps to 0 to 1 before converting back; an unranged parameter reports its normalised value as
// its plain value.
double ProcessorPlugin::ParamSlot::toPlain (float normalised) const noexcept
{
    if (ranged != nullptr)
        return ranged->convertFrom0to1 (std::clamp (normalised, 0.0f, 1.0f));

    return normalised;
}

// Rebuilds every slot table from the processor's current parameter list and registers this plug-in
// as a listener on each parameter. init calls it once the processor exists.
void ProcessorPlugin::buildParamSlots()
{
    const auto& params = processor->getParameters();
    numSlots = params.size();
    slots = std::make_unique<ParamSlot[]> (static_cast<size_t> (numSlots));
    // -1 marks a JUCE index that has no slot; queueOut drops such indices.
    slotByParameterIndex.assign (static_cast<size_t> (numSlots), -1);
    slotsById.clear();

    auto* bypass = processor->getBypassParameter();

    for (int i = 0; i < numSlots; ++i)
    {
        auto& slot = slots[i];
        auto* param = params[i];
        slot.param = param;
        // May be null; the slot then works in 0 to 1 without conversion.
        slot.ranged = dynamic_cast<juce::RangedAudioParameter*> (param);

        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param))
            slot.id = stableParamId (withId->paramID);
        else
            slot.id = indexIdFlag | static_cast<uint32_t> (i);

        uint32_t flags = 0;

        if (param->isAutomatable())
            flags |= clapabi::paramIsAutomatable;

        // Int, bool and choice parameters are recognised by type first. Any other discrete
        // parameter counts as stepped only if its range has a positive interval.
        if (dynamic_cast<juce::AudioParameterInt*> (param) != nullptr)
            flags |= clapabi::paramIsStepped;
        else if (dynamic_cast<juce::AudioParameterBool*> (param) != nullptr
                 || dynamic_cast<juce::AudioParameterChoice*> (param) != nullptr)
            flags |= clapabi::paramIsStepped | clapabi::paramIsEnum;
        else if (param->isDiscrete() && slot.ranged != nullptr && slot.ranged->getNormalisableRange().interval > 0.0f)
            flags |= clapabi::paramIsStepped;

        // The bypass parameter is also flagged stepped, whatever its type.
        if (param == bypass)
            flags |= clapabi::paramIsBypass | clapabi::paramIsStepped;

        slot.flags = flags;

        if (slot.ranged != nullptr)
        {
            const auto& range = slot.ranged->getNormalisableRange();
            slot.minValue = range.start;
            slot.maxValue = range.end;
            // JUCE gives the default normalised; the host wants it plain.
            slot.defaultValue = slot.ranged->convertFrom0to1 (param->getDefaultValue());
        }
        else
        {
            slot.minValue = 0.0;
            slot.maxValue = 1.0;
            slot.defaultValue = param->getDefaultValue();
        }

        const auto parameterIndex = param->getParameterIndex();

        // A parameter index outside 0 to numSlots leaves its entry at -1.
        if (parameterIndex >= 0 && parameterIndex < numSlots)
            slotByParameterIndex[static_cast<size_t> (parameterIndex)] = i;

        slotsById.emplace_back (slot.id, i);
    }

    // Two string ids hashing alike: the later one falls back to an index id,
    // which keeps every id unique and still stable for a given parameter list.
    std::stable_sort (slotsById.begin(), slotsById.end(), [] (auto& a, auto& b) { return a.first < b.first; });

    // The stable sort keeps equal hashes in parameter-list order, so the first parameter keeps its
    // hash and each later duplicate gets indexIdFlag plus its slot index. If slots 2 and 7 hash
    // alike, slot 7 becomes 0x80000007.
    for (size_t i = 1; i < slotsById.size(); ++i)
    {
        if (slotsById[i].first == slotsById[i - 1].first)
        {
            auto& slot = slots[slotsById[i].second];
            slot.id = indexIdFlag | static_cast<uint32_t> (slotsById[i].second);
            slotsById[i].first = slot.id;
        }
    }

    // The renamed entries are now out of order, so the vector is sorted again for findSlot's
    // binary search.
    std::sort (slotsById.begin(), slotsById.end(), [] (auto& a, auto& b) { return a.first < b.first; });

    touchedSlots.clear();
    // touchedSlots holds each slot at most once per block, so reserving numSlots lets
    // readInputEvents push without allocating.
    touchedSlots.reserve (static_cast<size_t> (numSlots));

    for (int i = 0; i < numSlots; ++i)
        slots[i].param->addListener (this);
}

// Binary search over slotsById; returns null for an id that no slot has.
ProcessorPlugin::ParamSlot* ProcessorPlugin::findSlot (clapabi::Id id) const noexcept
{
    auto it = std::lower_bound (slotsById.begin(), slotsById.end(), id,
                                [] (const std::pair<clapabi::Id, int>& entry, clapabi::Id wanted) { return entry.first < wanted; });

    if (it == slotsById.end() || it->first != id)
        return nullptr;

    return &slots[it->second];
}

uint32_t ProcessorPlugin::paramCount() const
{
    return static_cast<uint32_t> (numSlots);
}

bool ProcessorPlugin::paramInfo (uint32_t index, clapabi::ParamInfo& info) const
{
    if (index >= static_cast<uint32_t> (numSlots))
        return false;

    const auto& slot = slots[index];
    // Zeroing first leaves every field not set below, and the rest of each text buffer, at zero.
    std::memset (&info, 0, sizeof (info));
    info.id = slot.id;
    info.flags = slot.flags;
    info.cookie = nullptr;
    // The name is requested at nameSize - 1 characters, which leaves room for the terminator.
    copyText (info.name, sizeof (info.name), slot.param->getName (clapabi::nameSize - 1));
    info.module[0] = '\0';
    info.minValue = slot.minValue;
    info.maxValue = slot.maxValue;
    info.defaultValue = slot.defaultValue;
    return true;
}

bool ProcessorPlugin::paramValue (clapabi::Id id, double& value) const
{
    const auto* slot = findSlot (id);

    if (slot == nullptr)
        return false;

    // The host always receives plain values, converted from JUCE's normalised value.
    value = slot->toPlain (slot->param->getValue());
    return true;
}

bool ProcessorPlugin::paramValueToText (clapabi::Id id, double value, char* buffer, uint32_t capacity) const
{
    const auto* slot = findSlot (id);

    if (slot == nullptr || buffer == nullptr || capacity == 0 || ! std::isfinite (value))
        return false;

    // The host passes a plain value but getText wants a normalised one. A non-empty label follows
    // after a space, so text "x" with label "dB" becomes "x dB".
    auto text = slot->param->getText (slot->toNormalised (value), static_cast<int> (capacity) - 1);
    const auto label = slot->param->getLabel();

    if (label.isNotEmpty())
        text << " " << label;

    copyText (buffer, capacity, text);
    return true;
}

// Strips a trailing label, then reads the text in a way that depends on the parameter type. Choice
// parameters yield an index and bool parameters yield 0 or 1. All other parameters yield a plain
// value within the slot's range.
bool ProcessorPlugin::paramTextToValue (clapabi::Id id, const char* utf8, double& value) const
{
    const auto* slot = findSlot (id);

    if (slot == nullptr)
        return false;

    auto text = juce::String::fromUTF8 (utf8).trim();
    const auto label = slot->param->getLabel();

    // The match ignores case, so a "dB" label is also stripped from "x DB".
    if (label.isNotEmpty() && text.endsWithIgnoreCase (label))
        text = text.dropLastCharacters (label.length()).trim();

    if (text.isEmpty())
        return false;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (slot->param))
    {
        // Choice names match regardless of case. Failing that, a bare index such as "2" is
        // accepted if it lies within the choices.
        const auto index = choice->choices.indexOf (text, true);

        if (index >= 0)
        {
            value = index;
            return true;
        }

        // Digits only, so "-1" and "1.5" are refused rather than read as numbers.
        if (! text.containsOnly ("0123456789"))
            return false;

        const auto number = text.getIntValue();

        if (number < 0 || number >= choice->choices.size())
            return false;

        value = number;
        return true;
    }

    if (dynamic_cast<juce::AudioParameterBool*> (slot->param) != nullptr)
    {
        const auto lower = text.toLowerCase();

        if (lower == "on" || lower == "true" || lower == "yes" || lower == "1")
            value = 1.0;
        else if (lower == "off" || lower == "false" || lower == "no" || lower == "0")
            value = 0.0;
        else
            return false;

        return true;
    }

    // Numbers go through the parameter's own parser, but only text that
    // starts with a number counts: JUCE would read "abc" as 0.
    const auto* raw = text.toRawUTF8();
    char* end = nullptr;
    // strtod leaves end at raw when it reads nothing, which is how text such as "abc" is refused.
    const auto parsed = std::strtod (raw, &end);

    if (end == raw || ! std::isfinite (parsed))
        return false;

    // JUCE reads a whole-number parameter's text by truncating ("1.7" is 1);
    // values, events and texts all round, so text does too.
    if ((slot->flags & clapabi::paramIsStepped) != 0)
    {
        // A ranged stepped value round-trips through its range, because a ranged parameter's
        // convertFrom0to1 snaps to legal values. An unranged one is clamped and rounded, so 1.7 in
        // 0 to 3 gives 2.
        value = slot->ranged != nullptr ? slot->toPlain (slot->toNormalised (parsed))
                                        : std::round (std::clamp (parsed, slot->minValue, slot->maxValue));
        return true;
    }

    // getValueForText returns a normalised value, which toPlain turns back into the host's plain
    // value.
    value = slot->toPlain (slot->param->getValueForText (text));
    return true;
}

void ProcessorPlugin::paramsFlush (const clapabi::InputEvents* in, const clapabi::OutputEvents* out)
{
    // Before init there are no slots, so the flush does nothing.
    if (! initialised)
        return;

    // Inside this scope notifyPluginSideChange requests no further flush, since emitOutputEvents
    // below sends the queue.
    const AudioCallbackScope scope (this);
    // The transport is ignored here; only parameter events are applied.
    readInputEvents (in, nullptr);

    // Active, this runs on the audio thread, so it hands listeners over as process() does.
    applyPendingParams (! active);
    emitOutputEvents (out);
}

} // namespace velmarin::clap
