#pragma once

// Number reading that ignores the C library's locale. Qt sets that locale
// from the environment, and under a comma-decimal locale strtod, sscanf and
// TinyXML's attribute queries stop at the '.' of "0.12" and read 0.

#include <string>

class TiXmlElement;

namespace Kavren {
namespace Platform {

// Reads the number at the start of text exactly as strtof and strtod do in
// the "C" locale (blanks, sign, decimal, exponent, hex, "inf", "nan", range
// errors as ±HUGE_VAL). Returns the number of characters read, 0 when there
// is no number (value is then left alone).
int parseFloat(const char* text, float& value);
int parseDouble(const char* text, double& value);

// TinyXML's QueryFloatAttribute with a locale-independent reading: the same
// result codes (TIXML_SUCCESS, TIXML_NO_ATTRIBUTE, TIXML_WRONG_TYPE), and the
// value is left alone unless the attribute holds a number.
int queryFloatAttribute(const TiXmlElement* element, const char* name, float* value);
int queryDoubleAttribute(const TiXmlElement* element, const char* name, double* value);

// The number as printf's %g writes it in the "C" locale, with that many
// significant digits (printf itself would write "0,12" under a comma-decimal
// locale).
std::string numberText(double value, int significantDigits = 6);

// While it lives, this thread reads and writes numbers in the "C" locale,
// for libraries that read text with strtod or streams (assimp does for some
// formats) and would otherwise stop at the '.' of "1.5" under a comma locale.
class ClassicNumbersOnThisThread {
public:
    ClassicNumbersOnThisThread();
    ~ClassicNumbersOnThisThread();
    ClassicNumbersOnThisThread(const ClassicNumbersOnThisThread&) = delete;
    ClassicNumbersOnThisThread& operator=(const ClassicNumbersOnThisThread&) = delete;

private:
    void* previous; // the thread's locale_t before
};

} // namespace Platform
} // namespace Kavren
