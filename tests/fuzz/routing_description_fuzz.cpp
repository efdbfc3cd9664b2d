// libFuzzer target of the routing description reader and parser: any control-file text behind
// fit_offset must end in descriptions or a fault with its code, never in a read outside the text,
// an endless loop or undefined behaviour. Each description found, and the input itself as one
// description, goes through the entry parsers of channels, abstractions and reservoirs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "routing/descriptiontext.h"

namespace
{

constexpr std::size_t kMaxInput = 1 << 16;
constexpr int kCodes[] = {17, 34, 35, 37, 38, 40, 41, 42, 44};

void Require(bool condition)
{
    if (!condition)
    {
        __builtin_trap();
    }
}

// Runs f; a thrown code must be one the parser reports and must have been reported first.
template <typename F>
void Guarded(F&& f, int& reported)
{
    reported = 0;
    try
    {
        f();
    }
    catch (int code)
    {
        bool known = false;
        for (int k : kCodes)
        {
            known = known || k == code;
        }
        Require(known && reported == code);
    }
}

void ParseDescription(const std::string& text)
{
    int reported = 0;
    const ControlFault fault = [&reported](int code, const std::string& what)
    {
        Require(!what.empty());
        reported = code;
    };
    DescriptionText description(text, 1, "routing_model", fault);
    std::size_t previous = 0;
    for (const DescriptionText::Entry& entry : description.Entries())
    {
        Require(entry.begin >= previous && entry.begin < entry.afterWord &&
                entry.afterWord <= entry.end && entry.end <= text.size());
        previous = entry.begin;
    }
    Guarded(
        [&]
        {
            const DescriptionEntries entries = ParseChannelEntries(description);
            for (const ChannelEntry& channel : entries.channels)
            {
                Require(!channel.codes.empty() &&
                        static_cast<int>(channel.codes.size()) <= kMaxSummedMembers + 1);
            }
        },
        reported);
    for (const DescriptionText::Entry& entry : description.Entries())
    {
        if (entry.kind == EntryKind::kAL)
        {
            description.Enter(entry);
            Guarded([&] { Require(ParseAbstractionEntry(description).mode != 0); }, reported);
        }
        else if (entry.kind == EntryKind::kSP)
        {
            description.Enter(entry);
            Guarded([&] { Require(ParseReservoirEntry(description).dTmin > 0.0); }, reported);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > kMaxInput)
    {
        return 0;
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> descriptions;
    std::FILE* file = fmemopen(text.data(), text.size(), "r");
    if (file != nullptr)
    {
        int reported = 0;
        const ControlFault fault = [&reported](int code, const std::string&) { reported = code; };
        Guarded([&] { descriptions = ReadDescriptionBlock(file, "routing_model", fault); },
                reported);
        std::fclose(file);
    }
    for (const std::string& description : descriptions)
    {
        Require(description.size() <= kMaxDescriptionLength);
        ParseDescription(description);
    }
    ParseDescription(text);
    return 0;
}
