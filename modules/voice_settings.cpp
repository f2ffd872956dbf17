#include "modules/voice_settings.h"

#include "modules/parameter.h"

int voice_controller_clamp(double x) {
    if (!(x > 0)) return 0; // also a NaN from the log of a zero setting
    if (x >= 127) return 127;
    return static_cast<int>(x);
}

void voice_read_setting_pairs(t_module* m, KelTextReader& in, VoiceSettingApply apply) {
    std::string_view key, value;
    while (module_next_setting(in, key, value)) {
        float v = 0;
        if (parameter_parse_text(value, v)) apply(m, key, v);
    }
}
