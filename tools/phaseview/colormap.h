// phaseview's colour map: 256 colours from a dark blue-violet through blue,
// teal and green to a light yellow, at equal perceptual (OKLab) distances,
// lightness rising all the way (make_colormap.py makes colormap.cpp and says
// how). Entry 0 is the lowest phase, entry 255 the highest.
#pragma once

#include <array>
#include <cstdint>

namespace phaseview {

struct Rgb {
  std::uint8_t r, g, b;
};

extern const std::array<Rgb, 256> kColourMap;

}  // namespace phaseview
