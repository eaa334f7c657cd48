#include "format.h"

#include <cstdlib>
#include <string_view>

#include "variants_kernel.h"

bool setformat(format* conv, const char* option, const char* value)
{
    const std::string_view o = option;
    // The names ffmpeg and x264 give the same values.
    static constexpr std::string_view aliases[][3] = {
        {"matrix", "bt601", "601"},
        {"matrix", "smpte170m", "601"},
        {"matrix", "bt709", "709"},
        {"matrix", "bt2020", "2020"},
        {"matrix", "bt2020nc", "2020"},
        {"range", "tv", "limited"},
        {"range", "mpeg", "limited"},
        {"range", "pc", "full"},
        {"range", "jpeg", "full"},
    };
    std::string_view v = value;
    for (const auto& [name, alias, same] : aliases)
        if (o == name && v == alias)
            v = same;
    if (o == "matrix" && (v == "601" || v == "709" || v == "2020"))
        conv->matrix = v == "601" ? 601 : v == "709" ? 709
                                                     : 2020;
    else if (o == "range" && (v == "limited" || v == "full"))
        conv->fullrange = v == "full";
    else if (o == "rounding" && (v == "floor" || v == "nearest"))
        conv->nearest = v == "nearest";
    else if (o == "depth" && (v == "8" || v == "10" || v == "12" || v == "16"))
        conv->depth = std::atoi(value);
    else if (o == "chroma" && (v == "420" || v == "422" || v == "444" || v == "mono"))
        conv->chroma = v == "mono" ? 400 : std::atoi(value);
    else if (o == "siting" && (v == "center" || v == "left"))
        conv->siting = v == "left" ? sitingleft : sitingcenter;
    else
        return false;
    return true;
}

// The conversions in the order of variantindex.
static const format all[variantcount] = {
    {601, false, false},
    {601, false, true},
    {601, true, false},
    {601, true, true},
    {709, false, false},
    {709, false, true},
    {709, true, false},
    {709, true, true},
    {2020, false, false},
    {2020, false, true},
    {2020, true, false},
    {2020, true, true},
};

std::span<const format> allspaces()
{
    return all;
}

const char* spacename(const format& conv)
{
    static const char* const names[variantcount] = {
        "601/limited/floor", "601/limited/nearest", "601/full/floor", "601/full/nearest",
        "709/limited/floor", "709/limited/nearest", "709/full/floor", "709/full/nearest",
        "2020/limited/floor", "2020/limited/nearest", "2020/full/floor", "2020/full/nearest"};
    return names[variantindex(conv.matrix, conv.fullrange, conv.nearest)];
}
