/*
 * Reads and writes numbers with a '.' whatever the process locale. The public readers end in the
 * two parse overloads, and the attribute queries reach them through one template that picks the
 * overload by value type. Parsing and ClassicNumbersOnThisThread share one C locale object that is
 * never freed, while numberText uses the C++ classic locale.
 */
#include "platform/Numbers.h"

#include <tinyxml.h>

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <locale>
#include <sstream>

namespace Kavren {
namespace Platform {

namespace {

// The "C" locale of the C library, made once: strtod_l reads with it
// whatever locale the process runs in.
locale_t classicLocale()
{
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

int parse(const char* text, double& value)
{
    if (!text)
        return 0;
    char* end = nullptr;
    const double read = ::strtod_l(text, &end, classicLocale());
    if (end == text)
        return 0;
    // "1.5mm" stores 1.5 and returns 3; the caller decides whether the rest matters.
    value = read;
    return static_cast<int>(end - text);
}

int parse(const char* text, float& value)
{
    if (!text)
        return 0;
    char* end = nullptr;
    const float read = ::strtof_l(text, &end, classicLocale());
    if (end == text)
        return 0;
    value = read;
    return static_cast<int>(end - text);
}

template <class T>
int queryAttribute(const TiXmlElement* element, const char* name, T* value)
{
    const char* text = element ? element->Attribute(name) : nullptr;
    if (!text)
        return TIXML_NO_ATTRIBUTE;
    // A null element counts as a missing attribute, and text after a leading number still
    // succeeds.
    return parse(text, *value) > 0 ? TIXML_SUCCESS : TIXML_WRONG_TYPE;
}

} // namespace

int parseFloat(const char* text, float& value) { return parse(text, value); }
int parseDouble(const char* text, double& value) { return parse(text, value); }

int queryFloatAttribute(const TiXmlElement* element, const char* name, float* value)
{
    return queryAttribute(element, name, value);
}

int queryDoubleAttribute(const TiXmlElement* element, const char* name, double* value)
{
    return queryAttribute(element, name, value);
}

// uselocale returns the thread's former setting, which the destructor puts back, so the object
// must end on the thread that made it, nested ones in reverse order.
ClassicNumbersOnThisThread::ClassicNumbersOnThisThread()
    : previous(::uselocale(classicLocale()))
{
}

ClassicNumbersOnThisThread::~ClassicNumbersOnThisThread() { ::uselocale(static_cast<locale_t>(previous)); }

std::string numberText(double value, int significantDigits)
{
    std::ostringstream text;
    // A new stream takes the global C++ locale, which may use a decimal comma or group digits.
    text.imbue(std::locale::classic());
    // With 6 digits 1234567 becomes "1.23457e+06".
    text.precision(significantDigits);
    text << value;
    return text.str();
}

} // namespace Platform
} // namespace Kavren
