#pragma once

// Host facts for tests: a host of XPU cards, classed as the planner classes
// them.

#include <string>
#include <vector>

#include "internal/installer/hostfacts/hwfacts.hpp"

namespace varnex::installer::testing {

/// A host of `cards` XPU cards, the first `b70` of them B70s, each with the
/// memory `vram` names in MiB (0 past its end), with the class, tensor
/// parallel size and affinity mask ClassifyCards gives those cards.
inline HWFacts Host(int cards, int b70, std::vector<int> vram = {}) {
  HWFacts hw;
  for (int i = 0; i < cards; ++i) {
    XPUCard c;
    c.ID = std::to_string(i);
    c.IsB70 = i < b70;
    if (i < static_cast<int>(vram.size())) c.VRAMMiB = vram[i];
    hw.Cards.push_back(c);
  }
  hw.XPUCount = cards;
  hw.B70Count = b70;
  CardClass cls = ClassifyCards(hw.Cards);
  hw.Class = cls.Class;
  hw.DefaultTPSize = cls.TPSize;
  hw.DefaultZEAffinityMask = cls.ZEMask;
  return hw;
}

/// A host of `b70` B70 cards and no others.
inline HWFacts B70Host(int b70) { return Host(b70, b70); }

}  // namespace varnex::installer::testing
