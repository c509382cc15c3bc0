// The command-line parser (see core_cmdline.h).
#include "platform/dxut/core_cmdline.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cwctype>
#include <algorithm>
#include <limits>

#include "platform/dxut/core_exit_codes.h"
#include "platform/win/entry.h"

namespace dxut_core {
namespace {

// Folds one character at a time with towlower. Split relies on it so that names can be compared
// directly with the lower-case literals below and with registered option names, which are folded
// the same way.
std::wstring Lower(const std::wstring& s) {
    std::wstring out(s);
    for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

// Whole-string decimal integer within [lo, hi]; no sign other than a leading '-'/'+'.
bool ReadInt(const std::wstring& text, long lo, long hi, int* pValue) {
    // The length limit counts every character, so a number padded with zeros beyond 32 characters
    // is refused however small its value.
    if (text.empty() || text.size() > 32) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        // A sign counts only in first place and with something after it: "-5" passes, while "-"
        // alone and "5-" fail the digit test.
        const bool sign = i == 0 && (c == L'-' || c == L'+') && text.size() > 1;
        if (!sign && (c < L'0' || c > L'9')) return false;
    }
    // wcstoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // otherwise reject a good number.
    errno = 0;
    wchar_t* end = nullptr;
    // Reading into long long lets the range test run before the value is narrowed. Callers pass
    // bounds that fit an int, which keeps the cast exact, and *pValue stays untouched on failure.
    const long long v = std::wcstoll(text.c_str(), &end, 10);
    if (errno == ERANGE || *end != L'\0' || v < lo || v > hi) return false;
    *pValue = static_cast<int>(v);
    return true;
}

// Whole-string decimal number in (0, hi], finite.
bool ReadSeconds(const std::wstring& text, float hi, float* pValue) {
    if (text.empty() || text.size() > 32) return false;
    // wcstod would also take leading blanks, hexadecimal, "inf" and "nan"; this filter stops them
    // first. Malformed mixes such as "1e" or "1-2" pass here but leave *end short of the
    // terminator and fail below.
    for (const wchar_t c : text)
        if (!((c >= L'0' && c <= L'9') || c == L'.' || c == L'e' || c == L'E' || c == L'-' || c == L'+'))
            return false;
    errno = 0;
    wchar_t* end = nullptr;
    // The limits are checked on the double, before rounding to float: "1e-40" is a valid double
    // but lies below the smallest normal float (about 1.18e-38), so it is refused.
    const double v = std::wcstod(text.c_str(), &end);
    // The value is kept as a float: one too small for a normal float would become 0 or
    // lose its precision, and a clock that advances by 0 stands still.
    if (errno == ERANGE || *end != L'\0' || !std::isfinite(v) || v < std::numeric_limits<float>::min() || v > hi)
        return false;
    *pValue = static_cast<float>(v);
    return true;
}

struct Arg {
    std::wstring name;   // lower case, without the leading '-' or '/'
    std::wstring value;  // after the first ':'
    bool hasValue = false;
};

// "-name:value", "/name:value", "name:value", and the GNU forms "--name" and
// "--name=value".
Arg Split(const std::wstring& raw) {
    std::wstring body = raw;
    // A bare "--" is too short to count as a GNU form; it loses one dash below and becomes the
    // name "-".
    const bool gnu = body.size() > 2 && body[0] == L'-' && body[1] == L'-';
    if (gnu) {
        body.erase(0, 2);
    } else if (!body.empty() && (body[0] == L'-' || body[0] == L'/')) {
        body.erase(0, 1);
    }
    Arg a;
    size_t colon = body.find(L':');
    // The earlier separator wins, so "--screenshot=a:b" gives the value "a:b" and "--width:640"
    // still works. find returns npos, the largest size_t, when a separator is absent, so min picks
    // the one that exists.
    if (gnu) colon = std::min(colon, body.find(L'='));
    a.name = Lower(body.substr(0, colon));
    if (colon != std::wstring::npos) {
        // Set even when nothing follows the separator: "-width:" has an empty value while "-width"
        // has none, and ParseCommandLine reports the two differently.
        a.hasValue = true;
        a.value = body.substr(colon + 1);
    }
    return a;
}

// "--name" options take their value after '=', the others after ':'.
std::string NeedsValue(const std::wstring& raw) {
    const bool gnu = raw.size() > 2 && raw[0] == L'-' && raw[1] == L'-';
    return gnu ? " needs a value after '='" : " needs a value after ':'";
}

std::string Quote(const std::wstring& raw) {
    std::string s = win::Narrow(raw);
    // Keeps an overlong argument from flooding the error message. The limit is applied after
    // narrowing, so it counts chars of the narrow string.
    if (s.size() > 80) s = s.substr(0, 80) + "...";
    return "\"" + s + "\"";
}

// Flags that take no value; the paired flag of each group is cleared so the last one given wins.
bool ApplyFlag(const std::wstring& name, CommandLineOptions* o) {
    if (name == L"windowed") {
        o->windowed = true, o->fullscreen = false;
    } else if (name == L"fullscreen") {
        o->fullscreen = true, o->windowed = false;
    } else if (name == L"forcehal") {
        o->forceHAL = true, o->forceREF = false;
    } else if (name == L"forceref") {
        o->forceREF = true, o->forceHAL = false;
    } else if (name == L"forcepurehwvp") {
        // This group has three members, so each of its branches must clear both others to leave at
        // most one set.
        o->forcePureHWVP = true, o->forceHWVP = o->forceSWVP = false;
    } else if (name == L"forcehwvp") {
        o->forceHWVP = true, o->forcePureHWVP = o->forceSWVP = false;
    } else if (name == L"forceswvp") {
        o->forceSWVP = true, o->forcePureHWVP = o->forceHWVP = false;
    } else if (name == L"noerrormsgboxes") {
        o->noErrorMsgBoxes = true;
    } else if (name == L"noreload") {
        o->noReload = true;
    } else if (name == L"help" || name == L"h" || name == L"?") {
        o->help = true;
    } else if (name == L"version") {
        o->version = true;
    } else {
        // Not an error in itself: ParseCommandLine goes on to try the name as another kind of
        // option.
        return false;
    }
    return true;
}

// This list must match the branches of ApplyValue. A name listed here without a branch there would
// return false with no error text, and ParseCommandLine would stop reading arguments yet report
// success.
bool IsValueName(const std::wstring& name) {
    for (const wchar_t* n : {L"adapter", L"width", L"height", L"startx", L"starty", L"quitafterframe",
                             L"constantframetime", L"screenshot"})
        if (name == n) return true;
    return false;
}

// Options with a value (IsValueName). False with *pError set when the value is bad.
bool ApplyValue(const Arg& a, const std::wstring& raw, CommandLineOptions* o, std::string* pError) {
    const std::string what = Quote(raw);
    if (a.name == L"adapter") {
        if (ReadInt(a.value, 0, 255, &o->adapter)) return true;
        *pError = "bad adapter in " + what + ": expected a number from 0 to 255";
    } else if (a.name == L"width" || a.name == L"height") {
        int v = 0;
        if (ReadInt(a.value, 1, kMaxBackBufferSide, &v)) {
            (a.name == L"width" ? o->width : o->height) = v;
            return true;
        }
        *pError = "bad size in " + what + ": expected a whole number from 1 to " + std::to_string(kMaxBackBufferSide);
    } else if (a.name == L"startx" || a.name == L"starty") {
        int v = 0;
        if (ReadInt(a.value, -32768, 32767, &v)) {
            if (a.name == L"startx") {
                // Zero and negative positions are valid, so no coordinate could mean "not given";
                // the separate flag records that.
                o->startX = v, o->haveStartX = true;
            } else {
                o->startY = v, o->haveStartY = true;
            }
            return true;
        }
        *pError = "bad position in " + what + ": expected a whole number from -32768 to 32767";
    } else if (a.name == L"quitafterframe") {
        if (ReadInt(a.value, 1, INT_MAX, &o->quitAfterFrame)) return true;
        *pError = "bad frame count in " + what + ": expected a whole number from 1 to " + std::to_string(INT_MAX);
    } else if (a.name == L"constantframetime") {
        o->constantFrameTime = true;
        // The bare option means 1/30 second a frame. A given value replaces this default, and a
        // bad one fails the whole parse, so the half-set options never reach the caller.
        o->frameTime = 1.0f / 30.0f;
        if (!a.hasValue) return true;
        if (ReadSeconds(a.value, kMaxConstantFrameTime, &o->frameTime)) return true;
        *pError = "bad frame time in " + what + ": expected seconds above 0 and at most 3600";
    } else if (a.name == L"screenshot") {
        if (!a.value.empty()) {
            o->screenshotPath = win::Narrow(a.value);
            return true;
        }
        *pError = "missing file name in " + what + ": use -screenshot:FILE.png";
    }
    return false;
}

// Expects a name already in lower case, as Split produces and DXUTAddAppOption stores.
bool IsAppOption(const std::wstring& name, const std::vector<AppOption>& appOptions) {
    for (const AppOption& option : appOptions)
        if (option.name == name) return true;
    return false;
}

bool ApplyAppValue(const Arg& a, const std::wstring& raw, CommandLineOptions* o, std::string* pError) {
    // Covers both "-effect" and "-effect:", since an application option has no form without a
    // value.
    if (a.value.empty()) {
        *pError = "option " + Quote(raw) + NeedsValue(raw);
        return false;
    }
    // Repeats are appended, not replaced; AppOptionValue settles which one counts.
    o->appValues.emplace_back(a.name, a.value);
    return true;
}

// Borrows its strings: they are literals in the tables below, or text of an AppKeyHelp that must
// outlive the FormatHelpLine call.
struct HelpLine {
    const char* input;
    const char* does;
};

// What -help lists under "Keys:" (after the application's own) and "Mouse:": the
// framework's hot keys, dialogs and camera.
const HelpLine kKeyHelp[] = {
    {"F2", "the device settings dialog"},
    {"F3", "switch between the hardware and the reference device"},
    {"Alt+Enter", "full screen and back"},
    {"Esc", "quit"},
    {"Pause, P", "freeze or resume the scene's time (the camera still moves; \"Paused\" shows)"},
    {"F12", "save the frame as PNG in the desktop's pictures folder, else the working folder"},
    {"Home", "put the camera back where it started"},
    {"Tab, Shift+Tab", "move the keyboard focus among the buttons and the slider"},
    {"Space, Enter", "press the focused button"},
    {"arrows, PgUp/PgDn, End", "move the focused slider (every key above keeps its meaning)"},
};
const HelpLine kMouseHelp[] = {
    {"left drag", "turn the scene"},
    {"right drag", "turn the view around the scene"},
    {"wheel", "zoom"},
};

std::string FormatHelpLine(const HelpLine& line) {
    std::string text = "  ";
    text += line.input;
    // Descriptions start at column 25: "  F2" has 4 characters and gets 21 spaces. Input text that
    // already reaches the column gets a single space, so the two never run together.
    text.append(text.size() < 25 ? 25 - text.size() : 1, ' ');
    return text + line.does + "\n";
}

#ifndef SOFTSHADOW_VERSION
// A build that defines this macro must make it a string literal, because it initialises a const
// char pointer.
#define SOFTSHADOW_VERSION "unknown"
#endif
const char* const kVersion = SOFTSHADOW_VERSION;

}  // namespace

// Splits each argument, then tries it as a bare flag, an application option and a built-in value
// option, in that order, stopping at the first error. Results gather in a local copy that starts
// from the defaults, so a failure leaves *pOptions as it was and a success replaces it whole.
// pError may be null.
bool ParseCommandLine(const std::vector<std::wstring>& args, CommandLineOptions* pOptions, std::string* pError,
                      const std::vector<AppOption>& appOptions) {
    CommandLineOptions o;
    std::string error;
    for (const std::wstring& raw : args) {
        const Arg a = Split(raw);
        if (!a.hasValue && ApplyFlag(a.name, &o)) continue;
        // Tested before the built-in value names, so an application option called "width" would
        // take "-width:640" for itself. A bare built-in flag has already won by this point.
        if (IsAppOption(a.name, appOptions)) {
            if (ApplyAppValue(a, raw, &o, &error)) continue;
            break;
        }
        // ApplyFlag serves here only to recognise a flag's name, and its write lands in this
        // throwaway copy. "-windowed:1" is thus reported as taking no value instead of as unknown.
        CommandLineOptions scratch;
        if (a.hasValue && ApplyFlag(a.name, &scratch)) {
            error = "option " + Quote(raw) + " takes no value";
        } else if (!IsValueName(a.name)) {
            error = "unknown option " + Quote(raw);
        } else if (!a.hasValue && a.name != L"constantframetime") {
            error = "option " + Quote(raw) + NeedsValue(raw);
        } else if (ApplyValue(a, raw, &o, &error)) {
            continue;
        }
        break;
    }
    // An empty error string is the sign of success, so every path that leaves the loop early must
    // have set a message.
    if (!error.empty()) {
        if (pError) *pError = error + " (try -help)";
        return false;
    }
    *pOptions = o;
    return true;
}

// Scans to the end without stopping, so the last value given wins. The result points into options
// and is valid only while appValues stays unchanged; null means the option was not given. The name
// must be in lower case.
const std::wstring* AppOptionValue(const CommandLineOptions& options, const std::wstring& name) {
    const std::wstring* value = nullptr;
    for (const auto& given : options.appValues)
        if (given.first == name) value = &given.second;
    return value;
}

// The built-in option lines are typed by hand, apart from the tables the parser uses, so a new
// option needs a line here as well as in ApplyFlag or ApplyValue.
std::string CommandLineHelp(const std::string& programName, const std::vector<AppOption>& appOptions,
                            const std::vector<AppKeyHelp>& appKeys) {
    std::string text = "Usage: " + programName +
                       " [options]\n"
                       "Options start with '-', '--' or '/'; names ignore case; values follow ':' (or '=' after '--').\n"
                       "  -windowed              run in a window\n"
                       "  -fullscreen            run full screen\n"
                       "  -forcehal              use the hardware device only\n"
                       "  -forceref              use the reference (software) device only\n"
                       "  -forcepurehwvp         pure hardware vertex processing\n"
                       "  -forcehwvp             hardware vertex processing\n"
                       "  -forceswvp             software vertex processing\n"
                       "  -adapter:N             use adapter N (0 is the default)\n"
                       "  -width:N, -height:N    back-buffer size in pixels\n"
                       "  -startx:N, -starty:N   window position on the desktop\n"
                       "  -quitafterframe:N      close after N frames\n"
                       "  -constantframetime[:S] advance the clock by S seconds a frame (default 1/30)\n"
                       "  -noerrormsgboxes       report errors on standard error only\n"
                       "  -noreload              do not reload the effect when its files change\n"
                       "                         (also SOFTSHADOW_RELOAD=0; off with -quitafterframe)\n"
                       "  -screenshot:FILE       write the last presented frame to FILE as PNG\n";
    for (const AppOption& option : appOptions) {
        std::string usage = "  " + option.usage;
        // Pads to the same column 25 as the fixed text: "  -effect:FILE" has 14 characters and
        // gains 11 spaces. The size plus one keeps a space after longer usages and means resize
        // never cuts text.
        usage.resize(std::max<size_t>(usage.size() + 1, 25), ' ');
        text += usage + option.help + "\n";
    }
    text += 
                       "  -help, --help, -h, -?  show this text and exit\n"
                       "  --version              show the version and exit\n";
    text += "Keys:\n";
    for (const AppKeyHelp& key : appKeys) text += FormatHelpLine({key.keys.c_str(), key.help.c_str()});
    for (const HelpLine& line : kKeyHelp) text += FormatHelpLine(line);
    text += "Mouse:\n";
    for (const HelpLine& line : kMouseHelp) text += FormatHelpLine(line);
    text += "Exit codes:\n" + ExitCodeTable();
    return text;
}

std::string VersionText(const std::string& programName) {
    return programName + " " + kVersion + "\n";
}

}  // namespace dxut_core
