/*
 * Turns one XML element into a ReferenceSource. Strings are copied when present, while radius and
 * rays replace the struct's own defaults only after parsing and a range check.
 */
#include "render/ReferenceElement.h"

#include "render/Pipeline.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <tinyxml.h>

namespace Kavren {

namespace {

// from_chars reads the C locale's numbers whatever locale the application
// runs in ("0.12" stays 0.12 under a German locale).
template <class T>
void readNumber(const TiXmlElement& element, const char* name, T& value)
{
    const char* text = element.Attribute(name);
    if (!text)
        return;
    T parsed{};
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, parsed);
    // The number must fill the whole text: "12px", "0.5" read as an int, or a value too large for
    // T leaves value as it was.
    if (result.ec == std::errc() && result.ptr == end)
        value = parsed;
}

} // namespace

ReferenceSource readReferenceElement(const TiXmlElement& element)
{
    ReferenceSource source;
    if (const char* position = element.Attribute("position"))
        source.position = position;
    if (const char* normal = element.Attribute("normal"))
        source.normal = normal;
    if (const char* follows = element.Attribute("follows"))
        source.follows = follows;
    const char* space = element.Attribute("space");
    // Only the exact text "world" selects world space; a missing attribute or "World" means view
    // space.
    source.viewSpace = !(space && std::strcmp(space, "world") == 0);

    float radius = source.radius;
    readNumber(element, "radius", radius);
    // from_chars also accepts "inf" and "nan", so a radius that parsed may still be unusable.
    if (std::isfinite(radius) && radius > 0.0f)
        source.radius = radius;
    int rays = source.rays;
    readNumber(element, "rays", rays);
    if (rays > 0)
        source.rays = rays;
    int falloff = 0;
    readNumber(element, "falloff", falloff);
    source.falloff = falloff != 0;
    return source;
}

} // namespace Kavren
