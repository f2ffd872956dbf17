// The key-follow and velocity-follow products of the mallet force. No settings.
#include "modules/vca.h"

#include "engine/modular.h"
#include "modules/denormal_noise.h"

namespace {

struct t_vca : t_module {
    float rate = 44100;
};

// Block path: output 1 is input 1 times input 2, sample by sample, with denormal_noise::next()
// added to each product.
void vca_process(t_module* m, int n) {
    float* out = module_output(m, 1);
    const float* a = module_input(m, 1);
    const float* b = module_input(m, 2);
    for (int i = 0; i < n; ++i)
        out[i] = denormal_noise::next() + a[i] * b[i];
}

// The one-sample counterpart of vca_process, using only sample 0 and adding no noise term.
void vca_tick(t_module* m) {
    module_output(m, 1)[0] = module_input(m, 1)[0] * module_input(m, 2)[0];
}

} // namespace

t_module* vca_create(std::string_view line) {
    KelDescriptor d(line);
    float rate = 0;
    std::string name;
    // The descriptor is read as sample rate, a skipped integer and the name; a malformed line
    // gives null.
    if (!d.f(rate) || !d.skip_d() || !d.s(name)) return nullptr;
    auto* v = module_alloc<t_vca>(2, 1);
    if (!v) return nullptr;
    v->type_name = "vca";
    v->name = name;
    v->rate = rate;
    v->process = vca_process;
    v->tick = vca_tick;
    // The module has no settings, so messages are ignored, no state text is written and read text
    // is discarded.
    v->receive_message = module_ignore_message;
    v->write_parameters = module_write_nothing;
    v->read_parameters = module_read_and_ignore;
    return v;
}
