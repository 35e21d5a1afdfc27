#include "SupervisionScale.h"

#include <algorithm>
#include <climits>
#include <cmath>

double parseSupervisionScale(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || v <= 0)
        return 1.0;
    return v;
}

double supervisionScale()
{
    static const double scale = parseSupervisionScale(qEnvironmentVariable("TALMO_SUPERVISION_SCALE"));
    return scale;
}

int scaledMs(int ms, double scale)
{
    const double scaled = std::round(double(ms) * scale);
    // A timer cannot take more; a huge factor just means "never".
    const int value = scaled >= double(INT_MAX) ? INT_MAX : int(scaled);
    // Too short a wait would make a test depend on the machine's speed.
    return std::max(value, std::min(ms, 50));
}

int scaledMs(int ms)
{
    return scaledMs(ms, supervisionScale());
}
