#pragma once

// The tests' choice of the executors the line plans take: each instruction
// set this processor runs in turn, where the program takes the widest.

#include <vector>

#include "listing/line_plan.h"
#include "platform/cpu_features.h"

namespace korvex::test {

// The instruction set of the plans compiled while it lives.
class PlanInstructions {
public:
    explicit PlanInstructions(cpu::Vectors set) : before(LinePlan::instructions()) { LinePlan::instructions() = set; }
    ~PlanInstructions() { LinePlan::instructions() = before; }
    PlanInstructions(const PlanInstructions&) = delete;
    PlanInstructions& operator=(const PlanInstructions&) = delete;

private:
    cpu::Vectors before;
};

// The sets whose executors differ, of those this processor runs: the
// portable one, SSSE3's and AVX2's.
inline std::vector<cpu::Vectors> planInstructionSets() {
    std::vector<cpu::Vectors> sets;
    for (cpu::Vectors set : {cpu::Vectors::None, cpu::Vectors::Ssse3, cpu::Vectors::Avx2}) {
        if (cpu::runs(set)) sets.push_back(set);
    }
    return sets;
}

}  // namespace korvex::test
