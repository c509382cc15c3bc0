// Control logic of the dialogs, driven with window messages as the framework sends them.
#include <gtest/gtest.h>

#include <vector>

#include "platform/dxut/gui.h"

namespace {

// Drives CDXUTDialog and its controls with made-up window messages and checks their state, the
// return value of MsgProc and the events raised. The DialogTest fixture sends to one dialog, whose
// callback Record appends to the global g_events; tests count that log and clear it between steps.
// The focus is shared by all dialogs, so the fixture resets it along with the log before each
// test. SliderTest and ScrollingList extend the fixture with one control, while DialogStorm uses a
// dialog of its own with a callback that removes and rebuilds controls while a message is being
// handled.
struct Event {
    UINT kind;
    int id;
};
// Global because the callback is a plain function that is handed no context of the test's own.
std::vector<Event> g_events;

// Keeps the kind and id but not the control pointer, so the log stays readable after a control is
// gone.
void CALLBACK Record(UINT nEvent, int nControlID, CDXUTControl*) { g_events.push_back({nEvent, nControlID}); }

// Packs x into the low word and y into the high word, the layout of mouse messages.
LPARAM At(int x, int y) { return MAKELPARAM(x, y); }

// A dialog placed away from the origin, so that dialog and window coordinates differ.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        // Focus left over from another dialog would break tests that start without any, such as
        // KeysMoveTheFocusedSlider.
        CDXUTDialog::ClearFocus();
        dlg.SetCallback(Record);
        // A control at dialog (35, 58) therefore lies at window (135, 108); the tests add these
        // offsets by hand.
        dlg.SetLocation(100, 50);
        dlg.SetSize(170, 300);
    }
    // Takes window coordinates and returns whether the dialog consumed the message. The wp
    // argument carries the button flags, or the wheel movement for WM_MOUSEWHEEL.
    bool Send(UINT msg, int x, int y, WPARAM wp = 0) { return dlg.MsgProc(nullptr, msg, wp, At(x, y)); }
    bool Key(UINT msg, WPARAM vk) { return dlg.MsgProc(nullptr, msg, vk, 0); }
    int Count(UINT kind) const {
        int n = 0;
        for (const Event& e : g_events) n += e.kind == kind;
        return n;
    }
    CDXUTDialog dlg;
};

// ---- buttons ----------------------------------------------------------------------------------
TEST_F(DialogTest, ButtonClicksOnlyWhenPressAndReleaseAreInside) {
    ASSERT_EQ(dlg.AddButton(3, L"Change device (F2)", 35, 58, 125, 22), S_OK);
    // Button spans window x 135..259, y 108..129.
    struct Case {
        const char* name;
        int downX, downY, upX, upY;
        int clicks;
    } cases[] = {
        {"inside, inside", 140, 110, 250, 128, 1},
        {"inside, released outside", 140, 110, 300, 110, 0},
        {"outside, released inside", 120, 110, 140, 110, 0},
        {"on the last column", 259, 129, 259, 129, 1},
        {"just past the edge", 260, 110, 260, 110, 0},
    };
    for (const Case& c : cases) {
        g_events.clear();
        Send(WM_LBUTTONDOWN, c.downX, c.downY, MK_LBUTTON);
        // The pointer travels to the release point before the button goes up, as with a real
        // mouse, so the button sees it leave or enter while pressed.
        Send(WM_MOUSEMOVE, c.upX, c.upY, MK_LBUTTON);
        Send(WM_LBUTTONUP, c.upX, c.upY);
        EXPECT_EQ(Count(EVENT_BUTTON_CLICKED), c.clicks) << c.name;
        for (const Event& e : g_events) EXPECT_EQ(e.id, 3) << c.name;
    }
}

// The result of MsgProc tells the caller whether the message is used up or should go on to the
// application, so each press is checked both for reaching a control and for being let through.
TEST_F(DialogTest, PressOnAControlIsConsumedAndElsewhereIsNot) {
    dlg.AddButton(1, L"Toggle full screen", 35, 10, 125, 22);
    dlg.AddStatic(4, L"Radius: 5.00", 35, 34, 125, 22);
    dlg.AddSlider(5, 50, 58, 100, 22, 0, 100, 50);
    EXPECT_TRUE(Send(WM_LBUTTONDOWN, 140, 65, MK_LBUTTON));  // button
    EXPECT_TRUE(Send(WM_LBUTTONUP, 140, 65));
    EXPECT_TRUE(Send(WM_RBUTTONDOWN, 140, 65, MK_RBUTTON));  // a right press on the button too
    Send(WM_RBUTTONUP, 140, 65);
    // The slider covers window x 150..249 and y 108..129; at value 50 its thumb is centred at x
    // 200.
    EXPECT_TRUE(Send(WM_LBUTTONDOWN, 200, 119, MK_LBUTTON));  // slider
    Send(WM_LBUTTONUP, 200, 119);
    // The label covers y 84..105, so this point is inside the dialog and on a control, yet the
    // press is not taken.
    EXPECT_FALSE(Send(WM_LBUTTONDOWN, 140, 90, MK_LBUTTON));  // the label lets it through
    Send(WM_LBUTTONUP, 140, 90);
    EXPECT_FALSE(Send(WM_LBUTTONDOWN, 10, 10, MK_LBUTTON));  // outside the dialog
    EXPECT_FALSE(Send(WM_LBUTTONUP, 10, 10));
    EXPECT_FALSE(Send(WM_MOUSEMOVE, 140, 65));  // hovering is not consuming
}

TEST_F(DialogTest, FocusedButtonClicksFromTheKeyboard) {
    dlg.AddButton(1, L"A", 0, 0, 100, 20);
    // This click is only there to give the button the focus. It raises an event of its own, so the
    // log is checked and then cleared.
    Send(WM_LBUTTONDOWN, 110, 60, MK_LBUTTON);
    Send(WM_LBUTTONUP, 110, 60);
    ASSERT_EQ(Count(EVENT_BUTTON_CLICKED), 1);
    g_events.clear();
    EXPECT_TRUE(Key(WM_KEYDOWN, VK_SPACE));
    EXPECT_EQ(Count(EVENT_BUTTON_CLICKED), 0) << "Space clicks on release";
    EXPECT_TRUE(Key(WM_KEYUP, VK_SPACE));
    EXPECT_TRUE(Key(WM_KEYDOWN, VK_RETURN));
    // One click from the release of Space and one from the press of Enter, which does not wait for
    // its release.
    EXPECT_EQ(Count(EVENT_BUTTON_CLICKED), 2);
    EXPECT_FALSE(Key(WM_KEYDOWN, VK_F1)) << "other keys go on to the application";
    // A press elsewhere takes the focus away: keys no longer click.
    Send(WM_LBUTTONDOWN, 5, 5, MK_LBUTTON);
    g_events.clear();
    // The default flag was not set on this button, so without the focus Enter has nothing to click
    // and is not consumed.
    EXPECT_FALSE(Key(WM_KEYDOWN, VK_RETURN));
    EXPECT_EQ(Count(EVENT_BUTTON_CLICKED), 0);
}

TEST_F(DialogTest, HotkeyAndEnterClickTheirButtons) {
    dlg.AddButton(7, L"Hot", 0, 0, 100, 20, 'H');
    // No hot key here; the last argument makes this the button that Enter clicks when no control
    // has the focus.
    dlg.AddButton(8, L"Default", 0, 30, 100, 20, 0, true);
    EXPECT_TRUE(Key(WM_KEYDOWN, 'H'));
    EXPECT_FALSE(Key(WM_KEYDOWN, 'J'));
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].id, 7);
    // The hot key focused button 7: Enter clicks it rather than the default one.
    EXPECT_TRUE(Key(WM_KEYDOWN, VK_RETURN));
    // With the focus gone, the next Enter falls through to the default button, 8.
    CDXUTDialog::ClearFocus();
    EXPECT_TRUE(Key(WM_KEYDOWN, VK_RETURN));
    // The three events are the hot key, Enter on the focused button and Enter on the default one:
    // ids 7, 7, 8.
    ASSERT_EQ(g_events.size(), 3u);
    EXPECT_EQ(g_events[1].id, 7);
    EXPECT_EQ(g_events[2].id, 8);
}

TEST_F(DialogTest, TabMovesTheFocusAmongControlsThatTakeIt) {
    dlg.AddButton(1, L"A", 0, 0, 100, 20);
    dlg.AddStatic(2, L"label", 0, 30, 100, 20);
    dlg.AddSlider(3, 0, 60, 100, 20);
    dlg.AddButton(4, L"B", 0, 90, 100, 20);
    // Gives -1 when nothing has the focus, which is no id used here.
    auto focusId = [] { return CDXUTDialog::GetFocusedControl() ? CDXUTDialog::GetFocusedControl()->GetID() : -1; };
    // With no focus the first Tab lands on control 1. The label, 2, is skipped, and Tab after the
    // last control wraps round to the first.
    const int forward[] = {1, 3, 4, 1};
    for (int id : forward) {
        EXPECT_TRUE(Key(WM_KEYDOWN, VK_TAB));
        EXPECT_EQ(focusId(), id);
    }
    // Shift is held by a key message of its own and must be released below, or the next Tab would
    // go backwards too. Going back from control 1 wraps to 4.
    Key(WM_KEYDOWN, VK_SHIFT);
    EXPECT_TRUE(Key(WM_KEYDOWN, VK_TAB));
    EXPECT_EQ(focusId(), 4) << "Shift+Tab goes back";
    Key(WM_KEYUP, VK_SHIFT);
    EXPECT_TRUE(Key(WM_KEYDOWN, VK_TAB));
    EXPECT_EQ(focusId(), 1);
    // The focus in another dialog: this one leaves Tab alone.
    CDXUTDialog other;
    CDXUTButton* elsewhere = nullptr;
    other.AddButton(9, L"C", 0, 0, 10, 10, 0, false, &elsewhere);
    other.RequestFocus(elsewhere);
    // The dialog that is sent the key is not the one with the focus, so it must neither consume
    // Tab nor pull the focus over.
    EXPECT_FALSE(Key(WM_KEYDOWN, VK_TAB));
    EXPECT_EQ(focusId(), 9);
}

// ---- the slider ---------------------------------------------------------------------------------
class SliderTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // A range of 0..100 on a width of 100 makes one pixel one unit, so the tests can read
        // values straight off x.
        ASSERT_EQ(dlg.AddSlider(5, 50, 58, 100, 22, 0, 100, 50, false, &slider), S_OK);
        // Window coordinates: track x 150..249, thumb centre at 150 + value, y 108..129.
    }
    // Filled in by AddSlider and used by the tests only while dlg still holds the control.
    CDXUTSlider* slider = nullptr;
    // A height within the slider's rows 108..129, so only x matters unless a test moves y on
    // purpose.
    static constexpr int kY = 118;
};

TEST_F(SliderTest, SetValueAndSetRangeRaiseNoEvent) {
    slider->SetValue(70);
    // Out-of-range values are held at the nearest end, not rejected: 1000 becomes 100.
    slider->SetValue(1000);
    EXPECT_EQ(slider->GetValue(), 100);
    // Narrowing the range pulls the current value in with it, from 100 down to 10.
    slider->SetRange(0, 10);
    EXPECT_EQ(slider->GetValue(), 10);
    slider->SetRange(20, -20);  // reversed: swapped
    int lo = 0, hi = 0;
    slider->GetRange(lo, hi);
    EXPECT_EQ(lo, -20);
    EXPECT_EQ(hi, 20);
    slider->SetValue(-50);
    EXPECT_EQ(slider->GetValue(), -20) << "held at the low end too";
    EXPECT_TRUE(g_events.empty());
}

TEST_F(SliderTest, ClickOnTheTrackMovesOneStepTowardsTheClick) {
    // The thumb is centred at 200, so a press at 240 is to its right and steps 50 to 51; a jump to
    // the click would have given 90.
    Send(WM_LBUTTONDOWN, 240, kY, MK_LBUTTON);
    Send(WM_LBUTTONUP, 240, kY);
    EXPECT_EQ(slider->GetValue(), 51);
    // Now the thumb is at 201 and the press to its left, so the value steps back down.
    Send(WM_LBUTTONDOWN, 152, kY, MK_LBUTTON);
    Send(WM_LBUTTONUP, 152, kY);
    EXPECT_EQ(slider->GetValue(), 50);
    EXPECT_EQ(Count(EVENT_SLIDER_VALUE_CHANGED), 2) << "one event per step, none for the release";
    for (const Event& e : g_events) EXPECT_EQ(e.id, 5);
}

TEST_F(SliderTest, DragRaisesEventsOnlyWhenTheValueChangesAndOnceOnRelease) {
    const int thumb = 150 + 50;
    EXPECT_TRUE(Send(WM_LBUTTONDOWN, thumb + 2, kY, MK_LBUTTON));  // grabbed off-centre: no jump
    EXPECT_EQ(slider->GetValue(), 50);
    EXPECT_TRUE(g_events.empty());
    Send(WM_MOUSEMOVE, thumb + 2, kY + 30, MK_LBUTTON);  // vertical only: same value
    EXPECT_TRUE(g_events.empty());
    // The grab was 2 pixels right of the centre and that offset is kept through the drag: x 212
    // means 212 - 2 - 150 = 60, not 62.
    Send(WM_MOUSEMOVE, thumb + 12, kY, MK_LBUTTON);
    EXPECT_EQ(slider->GetValue(), 60);
    Send(WM_MOUSEMOVE, thumb + 12, kY + 5, MK_LBUTTON);  // again no change
    Send(WM_MOUSEMOVE, 1000, kY, MK_LBUTTON);             // far past the end: clamped
    EXPECT_EQ(slider->GetValue(), 100);
    Send(WM_MOUSEMOVE, 1200, kY, MK_LBUTTON);  // still at the end: no event
    // The two changes are 50 to 60 and 60 to 100; the moves that left the value alone added
    // nothing.
    EXPECT_EQ(Count(EVENT_SLIDER_VALUE_CHANGED), 2);
    // This event comes although the value is still 100, so a handler can act once when the drag is
    // over.
    EXPECT_TRUE(Send(WM_LBUTTONUP, 1200, kY));
    EXPECT_EQ(Count(EVENT_SLIDER_VALUE_CHANGED), 3) << "the release reports once more";
    Send(WM_MOUSEMOVE, 150, kY);  // after the release the thumb no longer follows
    EXPECT_EQ(slider->GetValue(), 100);
}

TEST_F(SliderTest, KeysMoveTheFocusedSlider) {
    EXPECT_FALSE(Key(WM_KEYDOWN, VK_RIGHT)) << "no focus yet";
    // With the value at 50 the thumb is at x 200. A press elsewhere on the track would step the
    // value and spoil the starting point of the table below.
    Send(WM_LBUTTONDOWN, 200, kY, MK_LBUTTON);  // on the thumb: focus, no change
    Send(WM_LBUTTONUP, 200, kY);
    g_events.clear();
    // Keys sent in order, each with the value expected after it. Arrows move by 1, the page keys
    // by 10, Home and End go to the limits. Right at 100 and Left at 0 are still consumed but
    // change nothing.
    struct Case {
        WPARAM key;
        int value;
    } cases[] = {{VK_RIGHT, 51}, {VK_UP, 52}, {VK_LEFT, 51}, {VK_DOWN, 50}, {VK_PRIOR, 60}, {VK_NEXT, 50},
                 {VK_END, 100}, {VK_RIGHT, 100}, {VK_HOME, 0},   {VK_LEFT, 0}};
    // The expected number of events is derived from the table: a row counts only if its value
    // differs from the one before. Of the ten rows, eight do.
    int changes = 0, last = slider->GetValue();
    for (const Case& c : cases) {
        EXPECT_TRUE(Key(WM_KEYDOWN, c.key));
        EXPECT_EQ(slider->GetValue(), c.value) << "key " << c.key;
        changes += c.value != last;
        last = c.value;
    }
    EXPECT_EQ(Count(EVENT_SLIDER_VALUE_CHANGED), changes) << "no event when a key changes nothing";
}

// ---- other controls -----------------------------------------------------------------------------
TEST_F(DialogTest, StaticKeepsItsOwnCopyOfTheText) {
    CDXUTStatic* label = nullptr;
    WCHAR text[100] = L"Radius: 5.00";
    dlg.AddStatic(4, text, 35, 34, 125, 22, false, &label);
    // Overwrites the caller's buffer; a label that had kept the pointer would now show the X.
    text[0] = L'X';
    EXPECT_STREQ(dlg.GetStatic(4)->GetText(), L"Radius: 5.00");
    wcscpy(text, L"Radius: 3.30");
    label->SetText(text);
    text[0] = L'X';
    EXPECT_STREQ(label->GetText(), L"Radius: 3.30");
    // A null text is accepted and reads back as an empty string, so callers of GetText get a valid
    // pointer.
    label->SetText(nullptr);
    EXPECT_STREQ(label->GetText(), L"");
    EXPECT_EQ(dlg.GetSlider(4), nullptr) << "lookups check the kind";
    // An id that no control has gives null, not an error.
    EXPECT_EQ(dlg.GetControl(99), nullptr);
}

TEST_F(DialogTest, RadioButtonsOfAGroupExcludeEachOther) {
    CDXUTRadioButton *a = nullptr, *b = nullptr, *other = nullptr;
    // The second argument is the group: buttons 1 and 2 share group 1, while 3 is alone in group 2
    // and must keep its check.
    dlg.AddRadioButton(1, 1, L"Windowed", 0, 0, 100, 20, true, 0, false, &a);
    dlg.AddRadioButton(2, 1, L"Full screen", 0, 30, 100, 20, false, 0, false, &b);
    dlg.AddRadioButton(3, 2, L"Other group", 0, 60, 100, 20, true, 0, false, &other);
    // Window (110, 85) is dialog (10, 35), inside button 2, whose rows are 30..49.
    Send(WM_LBUTTONDOWN, 110, 85, MK_LBUTTON);
    Send(WM_LBUTTONUP, 110, 85);
    EXPECT_FALSE(a->GetChecked());
    EXPECT_TRUE(b->GetChecked());
    EXPECT_TRUE(other->GetChecked());
    // Only the newly checked button reports. Button 1 loses its check without an event, so a
    // handler runs once per switch.
    ASSERT_EQ(Count(EVENT_RADIOBUTTON_CHANGED), 1);
    EXPECT_EQ(g_events[0].id, 2);
}

TEST_F(DialogTest, ComboBoxSelectsFromItsListAndByKeys) {
    CDXUTComboBox* combo = nullptr;
    dlg.AddComboBox(9, 0, 0, 150, 22, 0, false, &combo);
    // The data pointers are small integers used as tags; the test compares them and does not
    // dereference them.
    combo->AddItem(L"HAL", reinterpret_cast<void*>(1));
    combo->AddItem(L"REF", reinterpret_cast<void*>(2));
    // No setter has run yet: the first entry added to an empty box becomes the selection.
    EXPECT_EQ(combo->GetSelectedIndex(), 0);
    // Moves the selection to entry 1, so that picking the first row below is a real change.
    EXPECT_EQ(combo->SetSelectedByData(reinterpret_cast<void*>(2)), S_OK);
    EXPECT_EQ(combo->SetSelectedByText(L"nothing"), E_FAIL);
    EXPECT_TRUE(g_events.empty()) << "setters raise no event";
    // Open it, pick the first row of the list (just below the box).
    EXPECT_TRUE(Send(WM_LBUTTONDOWN, 110, 60, MK_LBUTTON));
    Send(WM_LBUTTONUP, 110, 60);
    ASSERT_TRUE(combo->IsOpened());
    // The parts are the dialog's top at 50, the box height 22, a gap of 2 and 5 pixels into the
    // first row, which makes window y 79.
    EXPECT_TRUE(Send(WM_LBUTTONDOWN, 110, 50 + 22 + 2 + 5, MK_LBUTTON));
    Send(WM_LBUTTONUP, 110, 79);
    EXPECT_FALSE(combo->IsOpened());
    EXPECT_EQ(combo->GetSelectedIndex(), 0);
    EXPECT_TRUE(Key(WM_KEYDOWN, VK_DOWN));
    EXPECT_EQ(combo->GetSelectedData(), reinterpret_cast<void*>(2));
    EXPECT_TRUE(Key(WM_KEYDOWN, VK_DOWN));  // already last: no change
    // One event for picking row 0 while entry 1 was selected and one for the first Down; the
    // second Down found no further entry.
    EXPECT_EQ(Count(EVENT_COMBOBOX_SELECTION_CHANGED), 2);
    combo->RemoveAllItems();
    // With no entries there is no selected one, so its data is null.
    EXPECT_EQ(combo->GetSelectedData(), nullptr);
    EXPECT_TRUE(Key(WM_KEYDOWN, VK_DOWN));  // empty: nothing happens
}

// A handler may remove the very control that raised the event.
CDXUTDialog* g_removing = nullptr;
// Calls back into the dialog while that dialog is still inside MsgProc, so the control that raised
// the event is gone when the handler returns.
void CALLBACK RemoveAll(UINT, int, CDXUTControl*) { g_removing->RemoveAllControls(); }

TEST_F(DialogTest, HandlerMayRemoveTheControlThatRaisedTheEvent) {
    // Must be set before the click, because the callback dereferences it.
    g_removing = &dlg;
    dlg.SetCallback(RemoveAll);
    dlg.AddButton(1, L"Bye", 0, 0, 100, 20);
    Send(WM_LBUTTONDOWN, 110, 60, MK_LBUTTON);
    // The release raises the click and the handler empties the dialog before this call returns.
    // After the callback the dialog must not rely on the button.
    Send(WM_LBUTTONUP, 110, 60);
    EXPECT_EQ(dlg.GetControl(1), nullptr);
    // The press had given the button the focus, so removing the button has to drop the focus as
    // well, or later keys would go to a dead control.
    EXPECT_EQ(CDXUTDialog::GetFocusedControl(), nullptr);
    EXPECT_FALSE(Send(WM_LBUTTONDOWN, 110, 60, MK_LBUTTON));
}

TEST_F(DialogTest, TwoDialogsShareOneFocus) {
    CDXUTDialog other;
    other.SetCallback(Record);
    other.AddSlider(5, 0, 0, 100, 20, 0, 100, 50);
    dlg.AddButton(1, L"A", 0, 0, 100, 20);
    Send(WM_LBUTTONDOWN, 110, 60, MK_LBUTTON);  // focus the button of dlg
    Send(WM_LBUTTONUP, 110, 60);
    // A press on the other dialog's slider: dlg lets it go, the slider takes the focus.
    EXPECT_FALSE(Send(WM_LBUTTONDOWN, 50, 10, MK_LBUTTON));
    // The test passes the press on by hand after dlg has declined it. Window (50, 10) lies outside
    // dlg but on the slider of the other dialog, which was never moved.
    EXPECT_TRUE(other.MsgProc(nullptr, WM_LBUTTONDOWN, MK_LBUTTON, At(50, 10)));
    other.MsgProc(nullptr, WM_LBUTTONUP, 0, At(50, 10));
    // Drops the button's click and whatever the slider's press and release raised, so only the key
    // below is counted.
    g_events.clear();
    EXPECT_FALSE(Key(WM_KEYDOWN, VK_RETURN)) << "the button lost the focus";
    EXPECT_TRUE(other.MsgProc(nullptr, WM_KEYDOWN, VK_RIGHT, 0));
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].id, 5);
}

}  // namespace

namespace {

// Random input, including handlers that rebuild the dialog mid-message: the controls
// stay within their ranges and nothing dangles.
CDXUTDialog* g_stormDialog = nullptr;
// A fixed start value gives the same sequence on each run, so a failure can be repeated.
unsigned g_stormSeed = 1;
int g_stormEvents = 0;
// A linear congruential generator; the unsigned arithmetic wraps modulo 2 to the 32nd, which is
// well defined.
unsigned NextRandom() {
    g_stormSeed = g_stormSeed * 1103515245u + 12345u;
    return g_stormSeed >> 8;  // the low bits of this generator repeat quickly
}

// Fills the dialog at the start and again from within the Storm callback. The ids are fixed
// because the checks look the controls up by them, and the slider's range -5..5 must match the
// limits tested there.
void AddStormControls(CDXUTDialog& d) {
    d.AddButton(1, L"Button", 0, 0, 80, 20, 'B', true);
    d.AddSlider(2, 0, 30, 100, 20, -5, 5, 0);
    CDXUTComboBox* combo = nullptr;
    d.AddComboBox(3, 0, 60, 100, 20, 'C', false, &combo);
    for (int i = 0; i < 9; ++i) combo->AddItem(L"item", reinterpret_cast<void*>(static_cast<uintptr_t>(i)));
    d.AddCheckBox(4, L"Check", 0, 90, 100, 20);
    d.AddRadioButton(5, 1, L"One", 0, 120, 100, 20, true);
    d.AddRadioButton(6, 1, L"Two", 0, 150, 100, 20);
    d.AddStatic(7, L"Label", 0, 180, 100, 20);
}

// Runs inside MsgProc. About one event in 16 clears and rebuilds the whole dialog, and about one
// in 16 of the rest removes just the control that raised it. The rebuild also brings back controls
// removed earlier, so the storm does not run out of targets.
void CALLBACK Storm(UINT, int id, CDXUTControl*) {
    ++g_stormEvents;
    if (NextRandom() % 16 == 0) {
        g_stormDialog->RemoveAllControls();
        AddStormControls(*g_stormDialog);
    } else if (NextRandom() % 16 == 0) {
        g_stormDialog->RemoveControl(id);
    }
}

TEST(DialogStorm, RandomInputKeepsControlsConsistent) {
    CDXUTDialog d;
    g_stormDialog = &d;
    d.SetCallback(Storm);
    AddStormControls(d);
    // The modulus 10 in the loop must match the length of this table, and 14 that of the keys
    // below. Too large a modulus would read past the end.
    const UINT messages[] = {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN,
                             WM_RBUTTONUP,  WM_MOUSEWHEEL,  WM_KEYDOWN,   WM_KEYUP,         WM_CAPTURECHANGED};
    const WPARAM keys[] = {VK_SPACE, VK_RETURN, VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN, VK_HOME, VK_END,
                           VK_PRIOR, VK_NEXT,   VK_ESCAPE, 'B',    'C',   VK_F1};
    for (int i = 0; i < 200000; ++i) {
        const UINT msg = messages[NextRandom() % 10];
        // The wheel movement goes in the high word of wp, from -2 to 2 notches, zero included.
        WPARAM wp = msg == WM_MOUSEWHEEL ? static_cast<WPARAM>(MAKELPARAM(0, (int(NextRandom() % 5) - 2) * WHEEL_DELTA))
                                         : 0;
        if (msg == WM_KEYDOWN || msg == WM_KEYUP) wp = keys[NextRandom() % 14];
        // Mouse positions run over x -20..119 and y -20..219, so some fall beyond the controls,
        // which span 0..99 by 0..199. Key messages carry no position.
        const LPARAM lp = (msg == WM_KEYDOWN || msg == WM_KEYUP) ? 0
                          : MAKELPARAM(int(NextRandom() % 140) - 20, int(NextRandom() % 240) - 20);
        d.MsgProc(nullptr, msg, wp, lp);
        // Looked up again after each message, since a handler may have removed or replaced the
        // slider; null just skips the check.
        if (CDXUTSlider* s = d.GetSlider(2)) {
            ASSERT_TRUE(s->GetValue() >= -5 && s->GetValue() <= 5);
        }
        if (CDXUTComboBox* c = d.GetComboBox(3)) {
            // The box is filled with nine entries whenever it is created, so a selection must
            // exist as long as the box does.
            ASSERT_TRUE(c->GetSelectedIndex() >= 0 && c->GetSelectedIndex() < int(c->GetNumItems()));
        }
        CDXUTControl* focus = CDXUTDialog::GetFocusedControl();
        if (focus) {
            bool ours = false;
            // Compares pointers without following the focus pointer, so a stale one is reported as
            // a failure instead of being read.
            for (CDXUTControl* c : d.GetControls()) ours = ours || c == focus;
            ASSERT_TRUE(ours) << "the focus points at a control that exists";
        }
    }
    const CDXUTRadioButton* one = d.GetRadioButton(5);
    const CDXUTRadioButton* two = d.GetRadioButton(6);
    // Either button may have been removed by then. Neither being checked is allowed; both at once
    // is not.
    if (one && two) {
        EXPECT_FALSE(one->GetChecked() && two->GetChecked());
    }
    // Without this check the test could pass although hardly any message hit a control.
    EXPECT_GT(g_stormEvents, 1000) << "the storm reached the controls";
}

}  // namespace

// ---- the open list's scroll bar ------------------------------------------------------------------
// Seven entries in a list that shows five, as the settings dialog's Resolution list.
class ScrollingList : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        dlg.AddComboBox(9, 0, 0, 150, 22, 0, false, &combo);
        for (int i = 0; i < 7; ++i) combo->AddItem(L"size", reinterpret_cast<void*>(static_cast<uintptr_t>(i)));
        // Five rows for seven entries: the first row shown can be entry 0, 1 or 2, which is where
        // the scroll limits in these tests come from.
        combo->SetDropHeight(5 * CDXUTComboBox::kRowHeight);
    }
    // Opens the list with entry `selected` chosen, by a click on the box.
    void OpenWith(int selected) {
        // The entry is chosen before the click, because opening is what scrolls it into view.
        combo->SetSelectedByIndex(static_cast<UINT>(selected));
        Send(WM_LBUTTONDOWN, 100 + 10, 50 + 10);
        Send(WM_LBUTTONUP, 100 + 10, 50 + 10);
        ASSERT_TRUE(combo->IsOpened());
    }
    // A press and release at dialog coordinates.
    void ClickAt(int x, int y) {
        // Adds the dialog's location, so rectangles from GetScrollBarRects can be used as they
        // are.
        Send(WM_LBUTTONDOWN, 100 + x, 50 + y);
        Send(WM_LBUTTONUP, 100 + x, 50 + y);
    }
    static int MidX(const RECT& r) { return (r.left + r.right) / 2; }
    static int MidY(const RECT& r) { return (r.top + r.bottom) / 2; }
    CDXUTComboBox* combo = nullptr;
};

TEST_F(ScrollingList, OpensWithTheSelectedEntryInViewAndAsLittleScrolledAsThatTakes) {
    // Each entry with the first row expected. Entries 0 to 4 fit without scrolling; 5 needs rows
    // 1..5 and 6 needs rows 2..6.
    const struct {
        int selected, first;
    } cases[] = {{0, 0}, {1, 0}, {4, 0}, {5, 1}, {6, 2}};
    for (const auto& c : cases) {
        OpenWith(c.selected);
        EXPECT_EQ(combo->GetFirstShown(), c.first) << c.selected;
        // Closes the list but leaves the focus on the box, so that Enter can open it again.
        Key(WM_KEYDOWN, VK_ESCAPE);
        // Opened by the keyboard the same way.
        Key(WM_KEYDOWN, VK_RETURN);
        EXPECT_EQ(combo->GetFirstShown(), c.first) << c.selected << " by Enter";
        // The list must be closed before the next round, whose click on the box is meant to open
        // it.
        Key(WM_KEYDOWN, VK_ESCAPE);
    }
}

TEST_F(ScrollingList, BarArrowsTrackAndThumbScrollWithoutChoosing) {
    OpenWith(0);
    const CDXUTComboBox::ScrollBarRects r = combo->GetScrollBarRects();
    ASSERT_GT(r.bar.right - r.bar.left, 0) << "seven entries in five rows: a bar";
    EXPECT_LT(r.thumb.bottom - r.thumb.top, r.track.bottom - r.track.top);
    EXPECT_EQ(r.thumb.top, r.track.top) << "at the top";

    ClickAt(MidX(r.down), MidY(r.down));
    EXPECT_EQ(combo->GetFirstShown(), 1) << "the down arrow: one row";
    ClickAt(MidX(r.up), MidY(r.up));
    EXPECT_EQ(combo->GetFirstShown(), 0) << "the up arrow: one row back";
    // The bottom pixel of the track is below the thumb. A page would go further, but with five of
    // seven entries in view the scroll stops at 2.
    ClickAt(MidX(r.track), r.track.bottom - 1);
    EXPECT_EQ(combo->GetFirstShown(), 2) << "the track below the thumb: a page, as far as it goes";
    // Read afresh because the thumb has moved; the bar, the track and the arrows can still be
    // taken from r.
    const CDXUTComboBox::ScrollBarRects end = combo->GetScrollBarRects();
    EXPECT_EQ(end.thumb.bottom, end.track.bottom) << "the thumb at the bottom";
    ClickAt(MidX(r.up), MidY(r.up) - 100);  // nothing: above the list
    EXPECT_FALSE(combo->IsOpened()) << "a press outside closes the list";

    // Dragging the thumb down and back up.
    OpenWith(0);
    // The rectangles in r were taken with entry 0 at the top, and reopening with entry 0 restores
    // that, so its thumb is valid again.
    Send(WM_LBUTTONDOWN, 100 + MidX(r.thumb), 50 + MidY(r.thumb));
    Send(WM_MOUSEMOVE, 100 + MidX(r.thumb), 50 + MidY(r.thumb) + 200, MK_LBUTTON);
    EXPECT_EQ(combo->GetFirstShown(), 2);
    // While the thumb is held the pointer may leave the list on any side; only its height counts,
    // and going above the track stops at row 0.
    Send(WM_MOUSEMOVE, 100 + 400, 50 + MidY(r.thumb) - 200, MK_LBUTTON);  // far off the list: still dragging
    EXPECT_EQ(combo->GetFirstShown(), 0);
    Send(WM_LBUTTONUP, 100 + 400, 50 + MidY(r.thumb) - 200);
    // The same downward move that scrolled during the drag, now without the button.
    Send(WM_MOUSEMOVE, 100 + MidX(r.thumb), 50 + MidY(r.thumb) + 200);
    EXPECT_EQ(combo->GetFirstShown(), 0) << "the release ended the drag";
    EXPECT_TRUE(combo->IsOpened());
    EXPECT_EQ(combo->GetSelectedIndex(), 0) << "the bar chooses nothing";
    EXPECT_EQ(Count(EVENT_COMBOBOX_SELECTION_CHANGED), 0);

    // Scrolled to the end, the last row is the last entry.
    ClickAt(MidX(r.down), MidY(r.down));
    ClickAt(MidX(r.down), MidY(r.down));
    // Box height 22, gap 2, four full rows and 9 pixels reach into the fifth row. With entry 2 on
    // top that row is entry 2 + 4 = 6.
    ClickAt(20, 22 + 2 + 4 * CDXUTComboBox::kRowHeight + 9);
    EXPECT_FALSE(combo->IsOpened());
    EXPECT_EQ(combo->GetSelectedIndex(), 6);
    EXPECT_EQ(Count(EVENT_COMBOBOX_SELECTION_CHANGED), 1);
}

TEST_F(ScrollingList, WheelAndKeysScrollTheOpenList) {
    OpenWith(0);
    // A negative movement turns the wheel towards the user and scrolls down one row per notch.
    Send(WM_MOUSEWHEEL, 110, 80, static_cast<WPARAM>(MAKELPARAM(0, -WHEEL_DELTA)));
    EXPECT_EQ(combo->GetFirstShown(), 1);
    // Three notches up from row 1 stop at row 0.
    Send(WM_MOUSEWHEEL, 110, 80, static_cast<WPARAM>(MAKELPARAM(0, 3 * WHEEL_DELTA)));
    EXPECT_EQ(combo->GetFirstShown(), 0);
    // The highlight moves and the list scrolls just enough to show it. From the top, the highlight
    // goes 6, 0, 5, 6, 1, 2, 1: a page is five entries, held at the ends. Down and Up at the end
    // stay within rows 1..5, so nothing scrolls.
    const struct {
        WPARAM key;
        int first;
    } keys[] = {{VK_END, 2}, {VK_HOME, 0}, {VK_NEXT, 1}, {VK_NEXT, 2}, {VK_PRIOR, 1}, {VK_DOWN, 1}, {VK_UP, 1}};
    for (const auto& k : keys) {
        EXPECT_TRUE(Key(WM_KEYDOWN, k.key));
        EXPECT_EQ(combo->GetFirstShown(), k.first) << k.key;
    }
    Key(WM_KEYDOWN, VK_RETURN);
    EXPECT_EQ(combo->GetSelectedIndex(), 1) << "Enter takes the highlighted entry";
    // Closed, the page keys are not the list's.
    EXPECT_FALSE(Key(WM_KEYDOWN, VK_NEXT));
}

TEST_F(DialogTest, ListThatFitsHasNoScrollBar) {
    CDXUTComboBox* combo = nullptr;
    dlg.AddComboBox(9, 0, 0, 150, 22, 0, false, &combo);
    for (int i = 0; i < 5; ++i) combo->AddItem(L"x", nullptr);
    combo->SetDropHeight(5 * CDXUTComboBox::kRowHeight);
    // An all-zero rectangle stands for no bar: five entries exactly fill the five rows.
    EXPECT_EQ(combo->GetScrollBarRects().bar.right, 0);
}
