#pragma once

#include <QColor>
#include <array>
#include <string_view>

#include "ui/common/looks.h"

namespace tavaro::onboarding {

// One substep of the walkthrough: its title, explanation, task and whether
// it may be skipped.
struct Substep {
    std::string_view title;
    std::string_view explanation;
    std::string_view task;
    bool skippable;
};

inline constexpr std::array<Substep, 4> kSubsteps = {{
    {"Hover over your Tavaro",
     "Your pill lives at the bottom of your screen. Move your cursor over it \u2014 the controls "
     "will appear.",
     "Move your cursor over the pill", true},
    {"Switch your output mode",
     "Click the Output Mode button to cycle between Transform, Transcribe, and Translate. The "
     "pill border colour changes to match.",
     "Click the Output Mode button", true},
    {"Choose your hotkey style",
     "Toggle: press once to start, press again to stop.\nPTT: hold to record, release to "
     "stop.\nClick the Mode button to switch.",
     "Click the Mode button", true},
    {"Watch the full flow",
     "Click Simulate to see exactly what happens when you dictate into Gmail. The flow: click "
     "the text box \u2192 press your hotkey \u2192 speak \u2192 text appears automatically.",
     "Click the Simulate button", false},
}};

// The mock's output modes in the order its Output Mode button cycles them.
// Order and hover colours are the walkthrough's own, not the real pill's;
// everything else on the mock pill is drawn in the pill's own looks.
struct OutputMode {
    std::string_view label;
    QColor color;
    QColor hover;
};

inline constexpr std::array<OutputMode, 3> kOutputModes = {{
    {"Transform", ui::color("#1a7a1a"), ui::color("#2a9a2a")},
    {"Transcribe", ui::color("#5a2d82"), ui::color("#6d3a9e")},
    {"Translate", ui::color("#1a4a7a"), ui::color("#2d6bb0")},
}};

inline constexpr std::array<QColor, 4> kPulseColors = {ui::color("#21262d"), ui::color("#1f3a5f"),
                                                       ui::color("#58a6ff"), ui::color("#1f3a5f")};

inline constexpr std::string_view kSimulatedText =
    "Presenting to the investors next Tuesday \u2014 need the deck ready by Monday.";

// The simulation's own four, each one the pill shows too.
inline constexpr std::array<std::string_view, 4> kThinkingPhrases = {"Brewing...", "Scheming...",
                                                                     "Noodling...", "Polishing..."};

}  // namespace tavaro::onboarding
