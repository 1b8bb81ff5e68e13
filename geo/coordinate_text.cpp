#include "geo/coordinate_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

constexpr int kDecimals = 5;
constexpr char kDegreeSign = '\xB0';  // Windows-1252

// How many decimals the magnitude keeps before the half-way test at the fifth decimal: 17
// below 16; from 16 up, 17 less the decimal exponent of the largest power of two not above
// the magnitude (18 or 19 significant digits). The result may be negative for huge values.
int DecimalsKept(double magnitude) {
    if (magnitude < 16.0) return 17;
    const int binaryExponent = std::ilogb(magnitude);
    // floor(e * log10 2); for every double exponent the product is far from an integer.
    constexpr long double kLog10Of2 = 0.3010299956639811952137388947244930267682L;
    return 17 - int(std::floor(binaryExponent * kLog10Of2));
}

// Adds one to the last digit of a decimal digit string; a carry may lengthen it.
void Increment(std::string& digits) {
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return;
        }
        *it = '0';
    }
    digits.insert(digits.begin(), '1');
}

// The integer digits of a whole double rounded to nearest (halves to even), keeping only the
// leading `length - dropped` digits and zeroing the rest.
void RoundIntegerDigits(std::string& digits, std::size_t dropped) {
    if (dropped == 0) return;
    if (dropped > digits.size()) {
        digits = "0";
        return;
    }
    const std::size_t keep = digits.size() - dropped;
    const char first = digits[keep];
    bool rest = false;
    for (std::size_t i = keep + 1; i < digits.size(); ++i) rest = rest || digits[i] != '0';
    const bool odd = keep > 0 && (digits[keep - 1] - '0') % 2 == 1;
    const bool up = first > '5' || (first == '5' && (rest || odd));
    for (std::size_t i = keep; i < digits.size(); ++i) digits[i] = '0';
    if (up) {
        std::string head = digits.substr(0, keep);
        Increment(head);
        digits = head + digits.substr(keep);
    }
}

std::string NonFiniteText(double value) {
    if (std::isnan(value)) return "NAN";
    return value < 0 ? "-INF" : "INF";
}

// Fixed point with five decimals in a field of at least seven characters.
std::string DecimalText(double value) {
    if (!std::isfinite(value)) return NonFiniteText(value);
    const double magnitude = std::fabs(value);

    // The magnitude's decimal expansion, rounded to nearest at the kept decimal place
    // (the library formats the exact binary value, halves to even).
    const int kept = DecimalsKept(magnitude);
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.*f", kept > 0 ? kept : 0, magnitude);
    std::string text = buffer;
    std::string whole = text.substr(0, text.find('.'));
    std::string fraction = text.find('.') == std::string::npos ? "" : text.substr(text.find('.') + 1);
    if (kept < 0) RoundIntegerDigits(whole, std::size_t(-kept));
    fraction.resize(kDecimals + 1, '0');

    // Halves away from zero at the fifth decimal, judged on the sixth digit of that expansion.
    std::string digits = whole + fraction.substr(0, kDecimals);
    if (fraction[kDecimals] >= '5') Increment(digits);

    std::string out = std::signbit(value) ? "-" : "";
    out += digits.substr(0, digits.size() - kDecimals);
    out += '.';
    out += digits.substr(digits.size() - kDecimals);
    return out;  // never shorter than "0.00000", so the width adds no blanks
}

void AppendTwoDigits(std::string& out, double truncated) {
    const int value = int(truncated);  // 0 to 59: a fraction times 60, truncated
    if (value < 10) out += '0';
    out += std::to_string(value);
}

// Degrees, minutes and seconds in plain double arithmetic, each part truncated.
std::string SexagesimalText(double value, const char* positive, const char* negative) {
    const bool west = value < 0;
    std::string out = west ? negative : positive;
    if (!std::isfinite(value)) return out + NonFiniteText(std::fabs(value));
    const double a = west ? -value : value;

    const double degrees = std::trunc(a);
    char buffer[400];
    if (degrees < 0x1p63) {
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, std::int64_t(degrees)).ptr;
        out.append(buffer, end);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.0f", degrees);  // exact for a whole double
        out += buffer;
    }
    out += kDegreeSign;
    out += ' ';

    const double m = (a - degrees) * 60.0;  // the subtraction is exact
    const double minutes = std::trunc(m);
    AppendTwoDigits(out, minutes);
    out += "' ";

    const double s = (m - minutes) * 60.0;
    AppendTwoDigits(out, std::trunc(s));
    out += '"';
    return out;
}

}  // namespace

std::string LonToText(bool decimal, double value) {
    return decimal ? DecimalText(value) : SexagesimalText(value, "E ", "W ");
}

std::string LatToText(bool decimal, double value) {
    return decimal ? DecimalText(value) : SexagesimalText(value, "N ", "S ");
}
