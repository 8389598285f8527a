#pragma once

// Reads a compositor's "reference" element:
//   <reference position="gbufferPosition" normal="gbufferNormal" space="view"
//              radius="0.12" rays="256" falloff="0" follows="gtao.radius"/>
// "space" is "view" (the default) or "world"; numbers that are absent or do
// not parse keep their defaults (radius 0.12, 256 rays, no falloff).
// "follows" names the float uniform whose value is the radius when the
// reference is traced ("radius" is then the fallback).

class TiXmlElement;

namespace Kavren {

struct ReferenceSource;

ReferenceSource readReferenceElement(const TiXmlElement& element);

} // namespace Kavren
