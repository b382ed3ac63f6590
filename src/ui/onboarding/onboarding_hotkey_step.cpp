// The wizard's hotkey step: the hotkey and its capture, the hotkey style and
// the box to try dictation in.
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/settings_store.h"
#include "ui/onboarding/onboarding_wizard.h"
#include "ui/onboarding/wizard_looks.h"

namespace tavaro::onboarding {
namespace {

// Delay before capture_hotkey reads the hotkey again for the label.
constexpr int kHotkeyRefreshMs = 1400;
constexpr int kTestBoxFocusMs = 120;

// The test box. Dictation pastes into it like into any other application.
// Qt 6.4's own insertion crashes on the empty data of an X clipboard that
// nobody owns (Ctrl+V before anything was copied), so the box inserts the
// plain text itself: it never shows anything richer.
class TestBox final : public QPlainTextEdit {
  public:
    TestBox() = default;

  protected:
    // Paste and drop ask this first; content without text, such as a bare image, is refused here
    // and never reaches the insertion.
    bool canInsertFromMimeData(const QMimeData* source) const override {
        return source != nullptr && source->hasText();
    }
    void insertFromMimeData(const QMimeData* source) override {
        if (source != nullptr && source->hasText()) {
            insertPlainText(source->text());
        }
    }
};

// One selectable style: the button's caption, its object name and the explanation under it. The
// caption is not the stored setting; select_mode gets that value separately.
struct StyleCard {
    const char* button;
    const char* object_name;
    const char* text;
};

// The order matters: render_hotkey collects the buttons by index and connects the first to
// "Toggle" and the second to "Push-to-Talk". Its button array has two places, so a further card
// needs changes there too.
const StyleCard kStyleCards[] = {
    {"Toggle", "onboarding_toggle",
     "1. Press hotkey \u2192 start recording\n2. Speak freely\n3. Press hotkey again \u2192 text "
     "pastes\n\nBest for long dictation."},
    {"PTT", "onboarding_ptt",
     "1. Hold hotkey \u2192 start recording\n2. Speak\n3. Release hotkey \u2192 text pastes\n\n"
     "Best for quick bursts."},
};

}  // namespace

// Builds the step from top to bottom into the given layout, then records the widgets that later
// calls change. It runs from render_step, after clear_content has emptied step_widgets_.
void OnboardingWizard::render_hotkey(QVBoxLayout* frame) {
    frame->addWidget(wizard_heading(QStringLiteral("Set Your Hotkey")), 0, Qt::AlignHCenter);
    frame->addSpacing(4);
    frame->addWidget(
        wizard_label(QStringLiteral("Pick any key or combo \u2014 this is what you "
                                    "press to start and stop dictating."),
                     QStringLiteral("onboarding_body"), 12, false, "#6e7681", 560, true),
        0, Qt::AlignHCenter);
    frame->addSpacing(12);

    // Without the hook the label reads "Current: " with nothing after it, and the step still
    // works.
    const std::string display = hooks_.hotkey_display ? hooks_.hotkey_display() : std::string();
    auto* hotkey_label =
        wizard_label(QStringLiteral("Current: ") + QString::fromStdString(display),
                     QStringLiteral("onboarding_hotkey_label"), 13, false, "#e6edf3");
    auto* change =
        wizard_button(QStringLiteral("Change Hotkey"), QStringLiteral("onboarding_change_hotkey"),
                      150, 30, "#355e93", "#4170a8");
    connect(change, &QPushButton::clicked, this, &OnboardingWizard::capture_hotkey);
    auto* hotkey_row = new QHBoxLayout;
    hotkey_row->setSpacing(12);
    hotkey_row->addStretch(1);
    hotkey_row->addWidget(hotkey_label);
    hotkey_row->addWidget(change);
    hotkey_row->addStretch(1);
    frame->addLayout(hotkey_row);
    frame->addSpacing(12);

    frame->addWidget(wizard_label(QStringLiteral("How do you want it to work?"),
                                  QStringLiteral("onboarding_style_question"), 12, true, "#c9d1d9"),
                     0, Qt::AlignLeft);
    frame->addSpacing(6);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);
    // Filled by the loop in the order of kStyleCards and read by position afterwards.
    QPushButton* style_buttons[2] = {nullptr, nullptr};
    int index = 0;
    for (const StyleCard& style : kStyleCards) {
        QFrame* card =
            wizard_card(QStringLiteral("onboarding_style_card"), "#161b22", "#30363d", 8);
        auto* inner = new QVBoxLayout(card);
        inner->setContentsMargins(0, 12, 0, 12);
        inner->setSpacing(0);
        auto* button =
            wizard_button(QString::fromUtf8(style.button), QString::fromUtf8(style.object_name),
                          110, 28, "#21262d", "#30363d", "#8b949e");
        inner->addWidget(button, 0, Qt::AlignHCenter);
        inner->addSpacing(8);
        // Wrapped at the card's inner width rather than at 230 px: each step
        // of the list then keeps to one line and the step fits the window
        // with fonts wider than Segoe UI.
        QLabel* text = wizard_label(QString::fromUtf8(style.text),
                                    QStringLiteral("onboarding_style_text"), 12, false, "#8b949e");
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        auto* text_row = new QHBoxLayout;
        text_row->setContentsMargins(14, 0, 14, 0);
        text_row->addWidget(text);
        inner->addLayout(text_row);
        // An equal stretch factor gives both cards the same share of the row, whatever the length
        // of their texts.
        cards->addWidget(card, 1);
        style_buttons[index++] = button;
    }
    connect(style_buttons[0], &QPushButton::clicked, this, [this] { select_mode("Toggle"); });
    connect(style_buttons[1], &QPushButton::clicked, this, [this] { select_mode("Push-to-Talk"); });
    frame->addLayout(cards);
    frame->addSpacing(10);

    auto* test_box = new TestBox;
    test_box->setObjectName(QStringLiteral("onboarding_test_box"));
    test_box->setFixedSize(596, 68);
    test_box->setFont(ui::font(13));
    test_box->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { background: #161b22; color: #e6edf3; border: 1px solid #30363d;"
        " border-radius: 6px; }"));
    frame->addWidget(test_box, 0, Qt::AlignHCenter);
    frame->addSpacing(4);
    auto* hint = wizard_label(QStringLiteral("Try it now \u2014 click the box above, then use your "
                                             "hotkey to dictate"),
                              QStringLiteral("onboarding_test_hint"), 12, false, "#8b949e");
    frame->addWidget(hint, 0, Qt::AlignHCenter);

    // These must be set before the two calls below: refresh_mode_buttons and
    // setup_test_placeholder reach the widgets only through step_widgets_ and skip those that are
    // not there.
    step_widgets_.hotkey_label = hotkey_label;
    step_widgets_.toggle_button = style_buttons[0];
    step_widgets_.ptt_button = style_buttons[1];
    step_widgets_.test_box = test_box;
    step_widgets_.test_hint = hint;
    refresh_mode_buttons();
    setup_test_placeholder();
}

// Colours the buttons from the stored setting rather than from the last click, so it serves both
// the first rendering and a change. A value other than "Push-to-Talk", an empty one included,
// shows Toggle as selected.
void OnboardingWizard::refresh_mode_buttons() {
    const bool ptt = hooks_.settings.get(settings::kHotkeyStyle) == "Push-to-Talk";
    const auto paint = [](QPushButton* button, bool selected) {
        if (selected) {
            style_wizard_button(button, "#2d6bb0", "#3e7fc8", "#ffffff");
        } else {
            style_wizard_button(button, "#21262d", "#30363d", "#8b949e");
        }
    };
    if (step_widgets_.toggle_button) {
        paint(step_widgets_.toggle_button.data(), !ptt);
    }
    if (step_widgets_.ptt_button) {
        paint(step_widgets_.ptt_button.data(), ptt);
    }
}

// Stores the choice before anything is redrawn, because refresh_mode_buttons reads it back from
// the settings. A failed save is only logged: the new style stays in the settings object and the
// buttons still follow it. The hook comes last, so whatever it updates finds the new value in
// place.
void OnboardingWizard::select_mode(const std::string& mode) {
    hooks_.settings.set(settings::kHotkeyStyle, mode);
    save_or_log();
    refresh_mode_buttons();
    if (hooks_.refresh_mode_button) {
        hooks_.refresh_mode_button();
    }
}

// Starts the capture through the hook and returns without waiting for the keys. With the wizard as
// the timer's context, the delayed refresh is dropped if the wizard is destroyed first.
void OnboardingWizard::capture_hotkey() {
    if (hooks_.start_binding) {
        hooks_.start_binding();
    }
    // The capture sets the label itself when the keys are released; this
    // covers a capture that had already ended.
    QTimer::singleShot(kHotkeyRefreshMs, this, [this] { refresh_hotkey(); });
}

// Checks the label when it runs, not when it was scheduled: the user may have left the step within
// the 1400 ms, and then there is nothing to update.
void OnboardingWizard::refresh_hotkey() {
    if (step_widgets_.hotkey_label && hooks_.hotkey_display) {
        step_widgets_.hotkey_label->setText(QStringLiteral("Current: ") +
                                            QString::fromStdString(hooks_.hotkey_display()));
    }
}

// Replaces the label's whole text. Unlike refresh_hotkey it adds no "Current: " in front, so the
// caller decides on the complete wording.
void OnboardingWizard::set_hotkey_label(const std::string& text) {
    if (step_widgets_.hotkey_label) {
        step_widgets_.hotkey_label->setText(QString::fromStdString(text));
    }
}

void OnboardingWizard::setup_test_placeholder() {
    if (!step_widgets_.test_box) {
        return;
    }
    step_widgets_.test_box->setPlaceholderText(
        QStringLiteral("Dictate something here using your hotkey..."));
    // Focus and clicks in the box reach the window's event filter.
    QTimer::singleShot(kTestBoxFocusMs, this, [this] { focus_test_box(); });
}

// Looks the box up again after the delay; if the step was left meanwhile the pointer is empty and
// the focus stays where it is.
void OnboardingWizard::focus_test_box() {
    if (step_widgets_.test_box) {
        step_widgets_.test_box->setFocus(Qt::OtherFocusReason);
    }
}

// Called by eventFilter when the box gains focus or is clicked with the left button; the hint
// turns blue while the box is ready for dictation.
void OnboardingWizard::test_focus_in() {
    if (step_widgets_.test_hint) {
        set_label_color(step_widgets_.test_hint.data(), "#58a6ff");
    }
}

// Gives the hint back the grey it was created with in render_hotkey, so the two colours must be
// kept the same.
void OnboardingWizard::test_focus_out() {
    if (step_widgets_.test_hint) {
        set_label_color(step_widgets_.test_hint.data(), "#8b949e");
    }
}

}  // namespace tavaro::onboarding
