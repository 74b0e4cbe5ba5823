#include "numbertext.h"

#include <QString>

#include <cfenv>
#include <cmath>

namespace text {
namespace {

// What may stand around a number: spaces and tabs.
bool isPadding(QChar c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

std::optional<double> readNumber(QStringView text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && isPadding(text[begin]))
        ++begin;
    while (end > begin && isPadding(text[end - 1]))
        --end;
    const QStringView core = text.sliced(begin, end - begin);

    qsizetype i = 0;
    if (i < core.size() && (core[i] == u'+' || core[i] == u'-'))
        ++i;
    int digits = 0, points = 0;
    for (; i < core.size(); ++i) {
        const QChar c = core[i];
        if (c >= u'0' && c <= u'9')
            ++digits;
        else if (c == u'.' && points == 0)
            ++points;
        else
            return std::nullopt;
    }
    if (digits == 0)
        return std::nullopt;
    bool ok = false;
    const double value = core.toString().toDouble(&ok); // C locale: '.' is the point
    if (!ok)
        return std::nullopt;
    return value;
}

double roundHalfEven(double value)
{
    // rint follows the current rounding mode; force the default one, to nearest-even.
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::rint(value);
    std::fesetround(mode);
    return rounded;
}

} // namespace text
