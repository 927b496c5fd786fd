#pragma once

namespace levels
{
    // The level in dB that means "no level": a meter the device has not reported or has
    // silenced, a zone volume not known yet, a meter bar never given one. Below every level shown.
    inline constexpr float none = -199.0f;
}
