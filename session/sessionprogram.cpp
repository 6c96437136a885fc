/*
 * Holds a fixed, read-only table of eleven programs and hands out references into it by number.
 * Each row has a name, a descriptive text and a braced group of three numbers and three colours,
 * matched to the fields of ProgramEntry by position alone, so reordering those fields means
 * reordering each row. A row's place in the table is its number, so a program inserted in the
 * middle renumbers those after it.
 */
#include "sessionprogram.h"

#include <QtGlobal>

namespace {

// Components run red, green, blue, each fully on or off here. Yellow comes first in every row but
// Morning Wake, so a change to it reaches ten of the eleven programs.
constexpr RgbColor yellow{1.0f, 1.0f, 0.0f};
constexpr RgbColor red{1.0f, 0.0f, 0.0f};
constexpr RgbColor blue{0.0f, 0.0f, 1.0f};
// Magenta and cyan serve only Morning Wake, whose text promises blue light in all of its colours,
// so the third component of both must stay above zero for that text to hold.
constexpr RgbColor magenta{1.0f, 0.0f, 1.0f};
constexpr RgbColor cyan{0.0f, 1.0f, 1.0f};

// clang-format off
const ProgramEntry catalogue[ProgramCatalogue::count] = {
    {"Active Concentration",
     "This program will raise your brain wave frequency, allowing you maximum alertness to tackle "
     "whatever deserves your complete attention.",
     {15, 27, 20, yellow, red, yellow}},
    {"Complete Meditation",
     "This program will take you from the average waking frequency to the low delta frequencies "
     "to take you away from it all. At the bottom of the frequency range you will be presented "
     "with blue light, proven to react with your circadian rhythm to help keep you awake. This "
     "will allow you full control of your mind as you journey through this relaxing state.",
     {20, 3, 20, yellow, blue, red}},
    {"Deep Sleep",
     "Like the previous program, this one also takes you down from normal waking levels to the "
     "delta levels associated with deep sleep and loss of body awareness. It uses long-wavelength "
     "red light, which has less effect on the circadian system that blue light, allowing you to "
     "drift into a restful slumber.",
     {20, 3, 20, yellow, red, blue}},
    {"Deep Thought Meditation",
     "Unlike the Complete Meditation program, this one will only lower you down to the theta wave "
     "state. This frequency is associated with deep meditation and will allow you more brain "
     "activity during your session. It uses the same blue light to help keep your circadian "
     "rhythm in the waking state.",
     {20, 6, 15, yellow, blue, red}},
    {"Dream Sleep",
     "This program also takes you down to the theta wave state, but uses red light for minimal "
     "effect on the circadian rhythm. During sleep, the theta wave frequencies are associated "
     "with REM sleep and a period of dreaming.",
     {20, 6, 17, yellow, red, blue}},
    {"Morning Wake",
     "This selection is designed for short session that will invigorate your mind and bring it up "
     "from the lower frequencies associated with sleep. All of the colors used during this "
     "session contain blue light, which reacts with circadian system to bring you to a waking "
     "state.",
     {13, 27, 20, magenta, cyan, blue}},
    {"Quick Meditation",
     " This program is designed for shorter duration meditation sessions. It will only take you "
     "down to the alpha wave state, this will allow a quick relaxation without making it "
     "difficult to bring yourself back to an awake and fully alert state.",
     {20, 10, 17, yellow, red, blue}},
    {"Relaxed to Deep Thought",
     "This program is exactly like the Deep Thought Meditation program, except it begins your "
     "journey at the high alpha wave state. This is beneficial if you are already in a relaxed "
     "state and find the Deep Thought Meditation program starts off at too high a frequency.",
     {13, 6, 13, yellow, blue, red}},
    {"Relaxed to Complete Meditation",
     "This program is equivalent to the Complete Meditation program in the same way that the "
     "Relaxed to Deep Thought program is similar to Deep Thought Meditation. Use it if you are "
     "beginning in a relaxed state and want to go down to a deep meditation.",
     {13, 3, 13, yellow, blue, red}},
    {"Tired to Deep Sleep",
     "This program is designed for people who are already tired or relaxed and want to go down "
     "to the sleep state that the Deep Sleep program induces.",
     {13, 3, 20, yellow, red, blue}},
    {"Tired to Dreaming",
     "This program is designed for people who are already tired or relaxed and want to go down "
     "to the sleep state that the Dream Sleep program induces.",
     {13, 6, 20, yellow, red, blue}},
};
// clang-format on

} // namespace

// Numbers start at 1: entry(1) is catalogue[0], Active Concentration, and entry(11) is
// catalogue[10], Tired to Dreaming. The reference points into static storage, so it stays valid
// after the call and callers need not copy the entry.
const ProgramEntry &ProgramCatalogue::entry(int number)
{
    // Q_ASSERT does nothing in builds that define QT_NO_DEBUG, so keeping the number in range is
    // the caller's duty.
    Q_ASSERT(number >= 1 && number <= count);
    return catalogue[number - 1];
}
