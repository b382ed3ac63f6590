#pragma once

#include <QObject>
#include <functional>
#include <string>

class QWidget;

namespace tavaro::onboarding {

// The wizard's pill walkthrough: four substeps on a mock pill, drawn into
// the wizard's content area. A mock throughout: it writes no setting and
// never touches the real pill.
class PillWalkthrough final : public QObject {
    Q_OBJECT

  public:
    struct Hooks {
        // The user's hotkey as display text, shown on the mock's controls.
        std::function<std::string()> hotkey_display;
        // Finish on the last substep: the wizard moves on to its next step.
        std::function<void()> finished;
    };

    explicit PillWalkthrough(Hooks hooks, QObject* parent = nullptr);
    ~PillWalkthrough() override;
    PillWalkthrough(const PillWalkthrough&) = delete;
    PillWalkthrough& operator=(const PillWalkthrough&) = delete;

    // Substep 0, not done, mock on Transform and Toggle, no animation.
    void reset();
    // Draws the current substep into `content_area`, which has a QVBoxLayout:
    // its widgets are destroyed first and the substep is one page added to it.
    void _wt_render_substep(QWidget* content_area);
    // Stops the pulse and the wave and cancels the pending collapse.
    void _wt_cleanup();

  private:
    Hooks _hooks;
};

}  // namespace tavaro::onboarding
